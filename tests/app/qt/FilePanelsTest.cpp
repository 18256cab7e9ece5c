#include "DialogTestSupport.h"
#include "app/qt/FilePanelLayout.h"
#include "app/qt/QtFilePanels.h"
#include "common/StalledPlaces.h"
#include "common/TestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/PanelFolder.h"
#include "platform/files/PlaceCheck.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::whenModalShows;

namespace {

// The file dialog a panel shows, once it shows.
QFileDialog *shownFileDialog()
{
    QFileDialog *dialog = nullptr;
    test::waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    });
    return dialog;
}

struct PanelRun {
    QString openedIn;
    std::optional<QString> chosen;
};

enum class PanelKind { save, open, modalOpen };

// Opens a panel of that kind and name, notes the folder it opens in, goes to
// `folder` if given, and there chooses `name`, or cancels without one.
// `look` sees the panel first, as it opens.
PanelRun runPanel(PanelKind kind, const QString &identifier, const QString &directory = {},
                  const QString &folder = {}, const QString &name = {},
                  const QStringList &types = {},
                  const std::function<void(QFileDialog *)> &look = {})
{
    PanelRun run;
    const auto answer = [&](QFileDialog *dialog) {
        run.openedIn = dialog->directory().absolutePath();
        if (look)
            look(dialog);
        if (!folder.isEmpty())
            dialog->setDirectory(folder);
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    };
    const auto first = [](const QStringList &paths) {
        return paths.isEmpty() ? std::nullopt : std::optional(paths.constFirst());
    };
    const OpenPanelSpec open{
        .allowedTypes = types, .directory = directory, .identifier = identifier};
    if (kind == PanelKind::modalOpen) {
        whenModalShows([&](QWidget *modal) { answer(qobject_cast<QFileDialog *>(modal)); });
        run.chosen = first(QtOpenPanel().runModal(open));
        return run;
    }
    bool done = false;
    const auto finish = [&](const std::optional<QString> &path) {
        run.chosen = path;
        done = true;
    };
    if (kind == PanelKind::save)
        QtSavePanel().begin({.directory = directory, .identifier = identifier}, finish);
    else
        QtOpenPanel().begin(open, [&](const QStringList &paths) { finish(first(paths)); });
    QFileDialog *dialog = shownFileDialog();
    if (!dialog) {
        ADD_FAILURE() << "no file dialog";
        return run;
    }
    answer(dialog);
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return run;
}

} // namespace

TEST(QtFilePanelsTest, OpenPanelChoosesAppFolderAsFile)
{
    QTemporaryDir dir;
    const QString app = dir.filePath("Demo.app");
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    OpenPanelSpec spec;
    spec.title = "Select Application";
    spec.prompt = "Select Application";
    spec.allowedTypes = {"app"};
    spec.directory = dir.path();

    QStringList chosen;
    bool done = false;
    QtOpenPanel().begin(spec, [&](const QStringList &paths) {
        chosen = paths;
        done = true;
    });
    QFileDialog *dialog = shownFileDialog();
    ASSERT_TRUE(dialog);
    // As a user who clicks the bundle or types its name.
    dialog->findChild<QLineEdit *>("fileNameEdit")->setText("Demo.app");
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(chosen, QStringList({QDir::cleanPath(app)}));
}

TEST(QtFilePanelsTest, TypeNamesBecomeFilters)
{
    const QString images = OpenPanel::nameFilters({"public.image"}).join(" ");
    EXPECT_TRUE(images.contains("*.png"));
    EXPECT_FALSE(images.contains("*.mp4"));
    EXPECT_TRUE(OpenPanel::nameFilters({"public.movie"}).join(" ").contains("*.mp4"));
    EXPECT_EQ(OpenPanel::nameFilters({"xcappdata"}), QStringList({"(*.xcappdata)"}));
    EXPECT_TRUE(OpenPanel::allows({"public.image"}, "/tmp/picture.JPG"));
    EXPECT_FALSE(OpenPanel::allows({"app"}, "/tmp/picture.jpg"));
}

// A panel opens in the folder it is given, else where a panel of that name,
// open or save, last chose something while that folder is there, else in the
// home folder; never in the working directory.
TEST(QtFilePanelsTest, APanelOpensInItsFolderElseWhereItsLastChoiceWasElseAtHome)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString given = dir.filePath("given"), used = dir.filePath("used"),
                  work = dir.filePath("work"), file = dir.filePath("file.txt");
    for (const QString &folder : {given, used, work})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeFile(file, "x"));
    const QString previousWorkingDir = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previousWorkingDir); });
    ASSERT_TRUE(QDir::setCurrent(work));
    const QString home = QDir::homePath(), gone = dir.filePath("gone");

    const struct {
        QString directory;
        QString identifier;
        std::optional<QString> kept;
        QString opensIn;
    } cases[] = {
        {"", "", std::nullopt, home},    {"", "TestPanel", std::nullopt, home},
        {"", "TestPanel", used, used},   {"", "TestPanel", gone, home},
        {"", "TestPanel", file, home},   {"", "TestPanel", "used", home},
        {"", "OtherPanel", used, home},  {given, "TestPanel", used, given},
        {gone, "TestPanel", used, used},
    };
    for (const auto &c : cases) {
        for (const PanelKind kind : {PanelKind::open, PanelKind::save}) {
            if (c.kept)
                UserDefaults::standard()->set(PanelFolder::defaultsKey("TestPanel"), *c.kept);
            else
                UserDefaults::standard()->remove(PanelFolder::defaultsKey("TestPanel"));
            EXPECT_EQ(runPanel(kind, c.identifier, c.directory).openedIn, c.opensIn)
                << int(kind) << " " << c.identifier.toStdString() << " "
                << c.kept.value_or("-").toStdString();
        }
    }

    // A choice, of a bundle or a plain file, through a panel run modally or
    // opened, is where that panel opens next; a cancelled panel keeps the
    // folder.
    const QString routes = dir.filePath("routes"), media = dir.filePath("media");
    ASSERT_TRUE(QDir().mkpath(used + "/Old.xcappdata") && QDir().mkpath(routes));
    ASSERT_TRUE(test::writeFile(routes + "/Walk.gpx", "<gpx/>") &&
                test::writeFile(media + "/photo.jpg", "jpeg"));
    const struct {
        PanelKind kind;
        QString identifier, folder, name;
        QStringList types;
        QString opensIn;
    } choices[] = {
        {PanelKind::save, "Exports", given, "New.xcappdata", {}, given},
        {PanelKind::open, "Archives", used, "Old.xcappdata", {"xcappdata"}, used},
        {PanelKind::open, "Archives", work, "", {}, used},
        {PanelKind::modalOpen, "SelectGPX", routes, "Walk.gpx", {"gpx", "csv"}, routes},
        {PanelKind::open, "Routes", routes, "Walk.gpx", {"gpx"}, routes},
        {PanelKind::modalOpen, "SelectMedia", media, "photo.jpg", {"public.image"}, media},
    };
    for (const auto &c : choices)
        EXPECT_EQ(runPanel(c.kind, c.identifier, {}, c.folder, c.name, c.types).chosen,
                  c.name.isEmpty() ? std::nullopt : std::optional(c.folder + "/" + c.name))
            << c.identifier.toStdString();
    for (const auto &c : choices)
        EXPECT_EQ(runPanel(c.kind, c.identifier).openedIn, c.opensIn) << c.identifier.toStdString();
    EXPECT_EQ(runPanel(PanelKind::open, "Exports").openedIn, given);
}

// A panel draws a file from its name and kind, reading none: PNG bytes named
// as text show as text, without a name's type they stay unknown, a FIFO
// stalls nothing. A place on a pseudo file system, kept by us or by Qt,
// chosen or only visited, is not opened and not kept, by us or by Qt.
TEST(QtFilePanelsTest, APanelReadsNoFileToDrawItAndKeepsNoPseudoPlace)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString shown = dir.filePath("shown"), theme = dir.filePath("icons/probe");
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06", 24);
    QImage square(16, 16, QImage::Format_ARGB32);
    square.fill(Qt::red);
    ASSERT_TRUE(
        QDir().mkpath(shown) && QDir().mkpath(theme + "/16x16") &&
        test::writeFile(shown + "/notes.txt", png) && test::writeFile(shown + "/picture", png) &&
        ::mkfifo(QFile::encodeName(shown + "/pipe").constData(), 0600) == 0 &&
        test::writeFile(theme + "/index.theme", "[Icon Theme]\nName=probe\nDirectories=16x16\n"
                                                "[16x16]\nSize=16\nType=Fixed\n") &&
        square.save(theme + "/16x16/text-plain.png") &&
        square.save(theme + "/16x16/image-png.png"));
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.filePath("icons")});
    QIcon::setThemeName("probe");
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(themePaths);
        QIcon::setThemeName(themeName);
    });
    const QString home = QDir::homePath(), key = PanelFolder::defaultsKey("Probe");
    const auto qtSettings = [] {
        auto settings = std::make_unique<QSettings>(QSettings::UserScope, "QtProject");
        settings->beginGroup("FileDialog");
        return settings;
    };
    const auto keptByQt = [&] {
        const auto settings = qtSettings();
        QStringList urls = settings->value("history").toStringList();
        urls.append(settings->value("lastVisited").toString());
        for (const QString &url : urls)
            EXPECT_FALSE(PlaceCheck::isKernelPlace(QUrl(url).toLocalFile())) << url.toStdString();
    };
    // Name, type and icon of each row the list shows of `shown`.
    std::map<QString, QStringList> rows;
    const auto read = [&](QFileDialog *dialog) {
        auto *tree = dialog->findChild<QTreeView *>("treeView");
        const QModelIndex root = tree->rootIndex();
        if (dialog->directory().absolutePath() != shown ||
            !test::waitUntil([&] { return tree->model()->rowCount(root) >= 2; }))
            return;
        test::pumpFor(50ms);
        for (int row = 0; row < tree->model()->rowCount(root); ++row) {
            const QModelIndex name = tree->model()->index(row, 0, root);
            rows[name.data().toString()] = {tree->model()->index(row, 2, root).data().toString(),
                                            name.data(Qt::DecorationRole).value<QIcon>().name()};
        }
    };

    enum class Kept { ours, qts, chosen, visited };
    const struct {
        QString place;
        Kept kept;
    } cases[] = {
        {shown, Kept::ours},           {"/proc", Kept::ours},        {"/sys/kernel", Kept::ours},
        {"/dev", Kept::ours},          {"/proc/self/fd", Kept::qts}, {"/sys", Kept::qts},
        {"/dev/shm", Kept::qts},       {"/proc", Kept::chosen},      {"/dev/pts", Kept::chosen},
        {"/sys/class", Kept::visited},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place.toStdString() + " " + std::to_string(int(c.kept)));
        UserDefaults::standard()->remove(key);
        qtSettings()->remove("");
        const QString url = QUrl::fromLocalFile(c.place).toString();
        if (c.kept == Kept::ours)
            UserDefaults::standard()->set(key, c.place);
        if (c.kept == Kept::qts) {
            qtSettings()->setValue("lastVisited", url);
            qtSettings()->setValue("history", QStringList{url});
        }
        if (c.kept == Kept::chosen || c.kept == Kept::visited) {
            runPanel(c.kept == Kept::chosen ? PanelKind::save : PanelKind::open, "Probe", {},
                     c.place, c.kept == Kept::chosen ? "x.txt" : "");
            EXPECT_FALSE(UserDefaults::standard()->string(key));
            keptByQt();
        }
        for (const PanelKind kind : {PanelKind::open, PanelKind::save})
            EXPECT_EQ(runPanel(kind, "Probe", {}, {}, {}, {}, read).openedIn,
                      c.place == shown ? shown : home);
        keptByQt();
    }
    const QMimeDatabase mimes;
    EXPECT_EQ(rows,
              (std::map<QString, QStringList>{
                  {"notes.txt", {mimes.mimeTypeForName("text/plain").comment(), "text-plain"}},
                  {"picture", {mimes.mimeTypeForName("application/octet-stream").comment(), ""}}}));
}

// Each panel opens at a size that shows a long name and each file's size,
// type and date whole, or at the size and column widths the user left that
// panel with, as long as the screen holds them; what the user changes is
// kept when the panel closes, chosen or cancelled.
TEST(QtFilePanelsTest, APanelShowsItsColumnsWholeAndKeepsTheSizeItIsGiven)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Folder")));
    ASSERT_TRUE(test::writeFile(dir.filePath("Morning run along the harbour wall.gpx"),
                                QByteArray(973868, ' ')));
    ASSERT_TRUE(test::writeFile(dir.filePath("a.csv"), "1,2"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize screen = area.size();

    struct Shown {
        QSize size;
        QRect frame;
        std::vector<int> columns, contents;
        int listWidth = 0;
    };
    // Opens the panel, reads what it shows, does `change` and cancels.
    const auto open = [&](PanelKind kind, const QString &identifier,
                          const std::function<void(QFileDialog *, QTreeView *)> &change = {}) {
        Shown shown;
        const auto read = [&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            auto *tree = dialog->findChild<QTreeView *>("treeView");
            EXPECT_TRUE(
                test::waitUntil([&] { return tree->model()->rowCount(tree->rootIndex()) == 3; }));
            test::pumpFor(50ms);
            shown.size = dialog->size();
            shown.frame = dialog->frameGeometry();
            shown.listWidth = tree->viewport()->width();
            for (int column = 0; column < tree->header()->count(); ++column) {
                shown.columns.push_back(tree->header()->sectionSize(column));
                shown.contents.push_back(
                    static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column));
            }
            if (change)
                change(dialog, tree);
            dialog->reject();
        };
        if (kind == PanelKind::modalOpen) {
            whenModalShows(read);
            QtOpenPanel().runModal({.allowedTypes = {"gpx", "csv"},
                                    .directory = dir.path(),
                                    .identifier = identifier});
        } else {
            bool done = false;
            QtSavePanel().begin({.directory = dir.path(), .identifier = identifier},
                                [&](const std::optional<QString> &) { done = true; });
            if (QFileDialog *dialog = shownFileDialog())
                read(dialog);
            EXPECT_TRUE(test::waitUntil([&] { return done; }));
        }
        return shown;
    };

    for (const PanelKind kind : {PanelKind::modalOpen, PanelKind::save}) {
        SCOPED_TRACE(int(kind));
        const QString name = kind == PanelKind::save ? "Exports" : "Routes";
        const Shown first = open(kind, name);
        ASSERT_EQ(first.columns.size(), 4u);
        int total = 0;
        for (size_t column = 0; column < 4; ++column) {
            EXPECT_GE(first.columns[column], first.contents[column]) << column;
            total += first.columns[column];
        }
        EXPECT_LE(total, first.listWidth);
        EXPECT_TRUE(area.contains(first.frame));

        // Made smaller, with a wider name column, the panel opens so again.
        const QSize given = first.size - QSize(40, 30);
        open(kind, name, [&](QFileDialog *dialog, QTreeView *tree) {
            dialog->resize(given);
            tree->header()->resizeSection(0, first.columns[0] + 50);
        });
        const Shown again = open(kind, name);
        EXPECT_EQ(again.size, given);
        EXPECT_EQ(again.columns[0], first.columns[0] + 50);
        EXPECT_EQ(open(kind, "Other" + name).size, first.size);
    }

    // What the settings file holds is read only where it makes sense.
    const struct {
        QVariant size;
        QSize opens;
    } kept[] = {
        {"500x400", {500, 400}}, {"99999x99999", {}},   {"0x400", {}},
        {"500 x 400", {}},       {QByteArray("x"), {}},
    };
    const QSize fitted = open(PanelKind::modalOpen, "Fresh").size;
    for (const auto &k : kept) {
        UserDefaults::standard()->set(FilePanelLayout::sizeKey("Kept"), k.size);
        UserDefaults::standard()->set(FilePanelLayout::columnsKey("Kept"), QByteArray("columns"));
        const Shown shown = open(PanelKind::modalOpen, "Kept");
        if (k.opens.isValid())
            EXPECT_EQ(shown.size, k.opens);
        else if (k.size.toString().startsWith("9"))
            EXPECT_TRUE(shown.size.width() < screen.width() &&
                        shown.size.height() < screen.height());
        else
            EXPECT_EQ(shown.size, fitted) << k.size.toString().toStdString();
        EXPECT_GE(shown.columns[0], shown.contents[0]);
    }
}

// A kept place that does not answer (a mount whose server has gone: a FUSE
// folder whose calls wait, or where FUSE cannot be had a seam standing for
// one) never holds a panel up: it opens in the home folder within its bound
// while the main thread goes on, whether we kept the place, it was given,
// Qt keeps it (sidebar, recent places, the folder visited last) or the
// last panel showed it. A sidebar place comes back once the panel is gone;
// a place still not answering starts no second look.
TEST(QtFilePanelsTest, APanelNeverWaitsOnAKeptPlaceThatDoesNotAnswer)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString home = QDir::homePath(), place = dir.filePath("mount"),
                  link = dir.filePath("link"), healthy = dir.filePath("healthy");
    ASSERT_TRUE(QDir().mkpath(healthy));
    const QString url = QUrl::fromLocalFile(place).toString();
    const auto qtSettings = [] {
        auto settings = std::make_unique<QSettings>(QSettings::UserScope, "QtProject");
        settings->beginGroup("FileDialog");
        return settings;
    };
    // Qt reads its sidebar only from a state it wrote itself.
    runPanel(PanelKind::save, "Primer");
    ASSERT_TRUE(test::waitUntil([&] { return qtSettings()->contains("sidebarWidth"); }));

    enum class Kept { ours, given, sidebar, history, lastVisited, visited };
    for (const bool fuse : {true, false}) {
        SCOPED_TRACE(fuse ? "FUSE" : "seam");
        std::unique_ptr<test::StalledMount> mount;
        std::unique_ptr<test::StalledLooks> looks;
        if (fuse) {
            mount = std::make_unique<test::StalledMount>(place);
            if (!mount->isMounted()) {
                std::printf("No FUSE mount here: the seam stands for the stall alone\n");
                continue;
            }
        } else {
            ASSERT_TRUE(QDir().mkpath(place));
            looks = std::make_unique<test::StalledLooks>(place);
        }
        int stalledPlaces = 1;
        for (const Kept kept : {Kept::ours, Kept::given, Kept::sidebar, Kept::history,
                                Kept::lastVisited, Kept::visited}) {
            // Qt looks at the folder a seam stalls for itself.
            if (kept == Kept::visited && !fuse)
                continue;
            for (const PanelKind kind : {PanelKind::modalOpen, PanelKind::save}) {
                SCOPED_TRACE(std::to_string(int(kept)) + " " + std::to_string(int(kind)));
                UserDefaults::standard()->remove(PanelFolder::defaultsKey("Stalled"));
                QString directory;
                if (kept == Kept::ours)
                    UserDefaults::standard()->set(PanelFolder::defaultsKey("Stalled"), place);
                if (kept == Kept::given)
                    directory = place;
                if (kept == Kept::sidebar)
                    qtSettings()->setValue(
                        "shortcuts",
                        QStringList{"file:", QUrl::fromLocalFile(home).toString(), url});
                if (kept == Kept::history)
                    qtSettings()->setValue("history", QStringList{url});
                if (kept == Kept::lastVisited) {
                    // As after a restart: Qt's memory of this run is empty,
                    // and it goes by what its settings kept. (A plain dialog
                    // would stall on the sidebar place itself.)
                    qtSettings()->remove("shortcuts");
                    {
                        QFileDialog blank;
                        blank.setOption(QFileDialog::DontUseNativeDialog);
                        blank.setDirectory(QString());
                    }
                    qtSettings()->setValue("lastVisited", url);
                }
                if (kept == Kept::visited) {
                    QFile::remove(link);
                    ASSERT_TRUE(QFile::link(healthy, link));
                    EXPECT_EQ(runPanel(PanelKind::open, "Visitor", link).openedIn, link);
                    QFile::remove(link);
                    ASSERT_TRUE(QFile::link(place, link));
                    stalledPlaces = 2;
                }

                // The main thread's longest pause while the panel opens.
                QElapsedTimer clock, beat;
                qint64 longestPause = 0;
                QTimer heartbeat;
                QObject::connect(&heartbeat, &QTimer::timeout,
                                 [&] { longestPause = std::max(longestPause, beat.restart()); });
                heartbeat.start(10);
                beat.start();
                clock.start();
                qint64 opening = -1;
                QList<QUrl> sidebar;
                const PanelRun run =
                    runPanel(kind, "Stalled", directory, {}, {}, {}, [&](QFileDialog *dialog) {
                        opening = clock.elapsed();
                        sidebar = dialog->sidebarUrls();
                    });
                heartbeat.stop();
                EXPECT_EQ(run.openedIn, home);
                // Bounds that catch the stall (20 s), not a slow machine.
                EXPECT_GE(opening, 0);
                EXPECT_LT(opening, 10000);
                EXPECT_LT(longestPause, 5000);
                EXPECT_FALSE(sidebar.contains(QUrl(url)));
                if (kept == Kept::sidebar)
                    EXPECT_TRUE(test::waitUntil([&] {
                        return qtSettings()->value("shortcuts").toStringList().contains(url);
                    }));
                if (kept == Kept::history)
                    EXPECT_FALSE(qtSettings()->value("history").toStringList().contains(url));
            }
        }
        // Every opening waited on the one look of each place, if at all.
        EXPECT_LE(PlaceCheck::runningLooks(), stalledPlaces);
        if (mount) {
            EXPECT_FALSE(mount->releasedLate());
            mount->release();
        }
        if (looks) {
            // The place answers again: the sidebar shows it.
            looks->release();
            qtSettings()->setValue("shortcuts", QStringList{url});
            QList<QUrl> sidebar;
            runPanel(PanelKind::save, "Stalled", {}, {}, {}, {},
                     [&](QFileDialog *dialog) { sidebar = dialog->sidebarUrls(); });
            EXPECT_TRUE(sidebar.contains(QUrl(url)));
        }
        EXPECT_TRUE(test::waitUntil([] { return PlaceCheck::runningLooks() == 0; }));
        qtSettings()->remove("shortcuts");
        qtSettings()->remove("history");
    }
}

// A sidebar place left out of a panel because it did not answer stays in
// Qt's settings while the panel is open: a program that ends then (quit
// with a panel open, or killed) takes no dialog down, so nothing would put
// the place back, and the user's sidebar would lose it for good.
TEST(QtFilePanelsTest, ASidebarPlaceLeftOutStaysKeptWhileThePanelIsOpen)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString place = dir.filePath("mount");
    ASSERT_TRUE(QDir().mkpath(place));
    const QString url = QUrl::fromLocalFile(place).toString(),
                  home = QUrl::fromLocalFile(QDir::homePath()).toString();
    const auto keptSidebar = [] {
        QSettings settings(QSettings::UserScope, "QtProject");
        return settings.value("FileDialog/shortcuts").toStringList();
    };
    // Qt reads its sidebar only from a state it wrote itself.
    runPanel(PanelKind::save, "Primer");
    test::StalledLooks looks(place);
    for (const PanelKind kind : {PanelKind::save, PanelKind::modalOpen}) {
        SCOPED_TRACE(int(kind));
        {
            QSettings settings(QSettings::UserScope, "QtProject");
            settings.setValue("FileDialog/shortcuts", QStringList{"file:", home, url});
        }
        QList<QUrl> shown;
        QStringList keptWhileOpen;
        runPanel(kind, "Kept", {}, {}, {}, {}, [&](QFileDialog *dialog) {
            shown = dialog->sidebarUrls();
            keptWhileOpen = keptSidebar();
        });
        EXPECT_FALSE(shown.contains(QUrl(url)));
        EXPECT_EQ(keptWhileOpen, QStringList({"file:", home, url}));
        EXPECT_TRUE(test::waitUntil([&] { return keptSidebar().count(url) == 1; }));
    }
    looks.release();
    EXPECT_TRUE(test::waitUntil([] { return PlaceCheck::runningLooks() == 0; }));
}
