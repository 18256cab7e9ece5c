#include "app/qt/PanelPlaces.h"

#include "platform/desktop/PanelFolder.h"
#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::PanelPlaces {

namespace {

const QString kSidebar = QStringLiteral("shortcuts");
const QString kHistory = QStringLiteral("history");

// A sidebar place that did not answer in time, out of Qt's settings while
// a panel is open, and where it stood.
struct SetAside {
    QString url;
    qsizetype index;
};

// Main thread only, as the dialogs are.
std::vector<SetAside> &setAside()
{
    static std::vector<SetAside> places;
    return places;
}

int &openDialogs()
{
    static int count = 0;
    return count;
}

std::unique_ptr<QSettings> qtSettings()
{
    auto settings = std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("QtProject"));
    settings->beginGroup(QStringLiteral("FileDialog"));
    return settings;
}

QStringList qtPlaces()
{
    const auto settings = qtSettings();
    QStringList places;
    for (const QString &key : {kSidebar, kHistory})
        for (const QString &url : settings->value(key).toStringList())
            if (const QString path = QUrl(url).toLocalFile(); !path.isEmpty())
                places << path;
    return places;
}

// What a panel may be made to touch: an absolute place off the kernel's
// file systems (the settings file may have been edited by hand).
bool isPlace(const QString &path)
{
    return QDir::isAbsolutePath(path) && !PlaceCheck::isKernelPath(path);
}

enum class Verdict { folder, gone, late };

Verdict verdict(const QString &path, const PlaceCheck &check)
{
    if (!isPlace(path))
        return Verdict::gone;
    const auto look = check.look(path);
    if (!look)
        return Verdict::late;
    return look->isUsableFolder() ? Verdict::folder : Verdict::gone;
}

// `directory` when the check found it a folder, else `kept`, the folder the
// panel was last used in, when the check found that one, else the home folder;
// never the working directory, and never a place whose look has not
// answered: a folder kept by an earlier run may have gone, and a mount may
// have stopped answering.
QString startFolder(const QString &directory, const QString &kept, const PlaceCheck &check)
{
    for (const QString &place : {directory, kept})
        if (verdict(place, check) == Verdict::folder)
            return QDir::cleanPath(place);
    return QDir::homePath();
}

bool isSetAside(const QString &url)
{
    return std::any_of(setAside().begin(), setAside().end(),
                       [&url](const SetAside &place) { return place.url == url; });
}

// Leaves in Qt's settings only what the check found a folder; entries that
// name no file (the sidebar's "Computer") stay as they are. A sidebar
// place that did not answer is set aside to come back; one that is gone
// goes, as Qt's own sidebar drops it.
void readySettings(const PlaceCheck &check, const QString &startFolder)
{
    const auto settings = qtSettings();
    // Qt opens a new dialog where the last one was before it is told where
    // to go: there, at once. (A group Qt did not write itself would make it
    // take a half state for its own.)
    const QString lastVisited = QStringLiteral("lastVisited");
    if (settings->contains(lastVisited))
        settings->setValue(lastVisited, QUrl::fromLocalFile(startFolder).toString());
    for (const QString &key : {kSidebar, kHistory}) {
        if (!settings->contains(key))
            continue;
        const QStringList urls = settings->value(key).toStringList();
        QStringList kept;
        for (qsizetype index = 0; index < urls.size(); ++index) {
            const QString &url = urls[index];
            const QString path = QUrl(url).toLocalFile();
            const Verdict judged = path.isEmpty() ? Verdict::folder : verdict(path, check);
            if (judged == Verdict::folder)
                kept << url;
            else if (judged == Verdict::late && key == kSidebar && !isSetAside(url))
                setAside().push_back({url, index});
        }
        if (kept != urls)
            settings->setValue(key, kept);
    }
}

// Puts the sidebar places set aside back where they stood, past what Qt
// wrote meanwhile.
void putBack()
{
    if (setAside().empty())
        return;
    const auto settings = qtSettings();
    QStringList urls = settings->value(kSidebar).toStringList();
    const QStringList before = urls;
    for (const SetAside &place : setAside())
        if (!urls.contains(place.url))
            urls.insert(std::min(place.index, urls.size()), place.url);
    if (urls != before)
        settings->setValue(kSidebar, urls);
}

} // namespace

void prepare(const QString &directory, const QString &identifier,
             std::function<void(const QString &startFolder)> open)
{
    const QString kept = PanelFolder::keptFolder(identifier);
    QStringList places = QStringList{directory, kept} + qtPlaces();
    places.removeIf([](const QString &path) { return !isPlace(path); });
    const auto check = PlaceCheck::start(places);
    check->whenAnswered(PlaceCheck::shortBound, [check, directory, kept, open = std::move(open)] {
        const QString start = startFolder(directory, kept, *check);
        readySettings(*check, start);
        open(start);
    });
}

QString prepareModal(const QString &directory, const QString &identifier)
{
    struct Waiting {
        QString start = QDir::homePath();
        bool ready = false;
        QPointer<QEventLoop> loop;
    };
    const auto waiting = std::make_shared<Waiting>();
    QEventLoop loop;
    waiting->loop = &loop;
    prepare(directory, identifier, [waiting](const QString &folder) {
        waiting->start = folder;
        waiting->ready = true;
        if (waiting->loop)
            waiting->loop->quit();
    });
    // What the user types or clicks meanwhile waits for the panel. The loop
    // ends early only when the program quits.
    if (!waiting->ready)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return waiting->start;
}

void track(QFileDialog &dialog)
{
    ++openDialogs();
    // Qt has read its settings as the dialog was made, and writes them only
    // as it goes: the places set aside go back at once, so that a program
    // that ends with the panel open (quit, or killed) keeps them.
    putBack();
    // Sent once Qt has written its settings, as the dialog goes.
    QObject::connect(&dialog, &QObject::destroyed, [] {
        --openDialogs();
        putBack();
        if (openDialogs() == 0)
            setAside().clear();
    });
}

void forget(QFileDialog &dialog)
{
    const QSignalBlocker quiet(&dialog);
    dialog.setDirectory(QDir::homePath());
    QStringList folders = dialog.history();
    if (folders.removeIf(PlaceCheck::isKernelPath) > 0)
        dialog.setHistory(folders);
}

} // namespace corvane::PanelPlaces
