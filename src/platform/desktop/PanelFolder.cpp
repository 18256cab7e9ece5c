#include "platform/desktop/PanelFolder.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QFileInfo>

namespace corvane::PanelFolder {

namespace {

std::optional<QString> keptFolder(const QString &identifier)
{
    if (identifier.isEmpty())
        return std::nullopt;
    return UserDefaults::standard()->string(defaultsKey(identifier));
}

// Only an absolute path the check found a folder counts: a folder kept by
// an earlier run may have gone, the settings file may have been edited by
// hand, and a mount may have stopped answering.
bool isFolder(const QString &path, const PlaceCheck &check)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || isPseudoPath(path))
        return false;
    const auto look = check.look(path);
    return look && look->isUsableFolder();
}

} // namespace

bool isPseudoPath(const QString &path)
{
    return PlaceCheck::isKernelPath(path);
}

bool isPseudoPlace(const QString &path)
{
    return PlaceCheck::isKernelPlace(path);
}

QString defaultsKey(const QString &identifier)
{
    return identifier + QStringLiteral("PanelFolder");
}

QStringList placesToCheck(const QString &directory, const QString &identifier)
{
    QStringList places;
    for (const QString &place : {directory, keptFolder(identifier).value_or(QString())})
        if (!place.isEmpty() && QDir::isAbsolutePath(place) && !isPseudoPath(place))
            places << place;
    return places;
}

QString startFolder(const QString &directory, const QString &identifier, const PlaceCheck &check)
{
    if (isFolder(directory, check))
        return QDir::cleanPath(directory);
    if (const auto kept = keptFolder(identifier); kept && isFolder(*kept, check))
        return QDir::cleanPath(*kept);
    return QDir::homePath();
}

void remember(const QString &identifier, const QString &chosenPath)
{
    if (identifier.isEmpty() || !QDir::isAbsolutePath(chosenPath))
        return;
    const QString folder = QFileInfo(QDir::cleanPath(chosenPath)).absolutePath();
    if (isPseudoPath(folder))
        return;
    const QString key = defaultsKey(identifier);
    UserDefaults::standard()->set(key, folder);
    // A link may lead onto a kernel file system: that is known only once
    // the folder has been looked at, which is not for this thread.
    const auto check = PlaceCheck::start({folder});
    check->whenAnswered(std::nullopt, [check, key, folder] {
        const auto look = check->look(folder);
        if (look && look->onKernelFileSystem &&
            UserDefaults::standard()->string(key) == std::optional(folder))
            UserDefaults::standard()->remove(key);
    });
}

} // namespace corvane::PanelFolder
