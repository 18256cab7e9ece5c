#include "platform/desktop/PanelFolder.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QFileInfo>

namespace corvane::PanelFolder {

QString defaultsKey(const QString &identifier)
{
    return identifier + QStringLiteral("PanelFolder");
}

QString keptFolder(const QString &identifier)
{
    if (identifier.isEmpty())
        return {};
    return UserDefaults::standard()->string(defaultsKey(identifier)).value_or(QString());
}

void remember(const QString &identifier, const QString &chosenPath)
{
    if (identifier.isEmpty() || !QDir::isAbsolutePath(chosenPath))
        return;
    const QString folder = QFileInfo(QDir::cleanPath(chosenPath)).absolutePath();
    if (PlaceCheck::isKernelPath(folder))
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
