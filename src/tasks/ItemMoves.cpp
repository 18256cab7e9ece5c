/*
 * Moves, removes, lists and creates file system items, never following a symbolic link at the item
 * itself, and reports failures as std::filesystem::filesystem_error carrying the error number.
 * Renames never replace what is at the destination: renameat2 with RENAME_NOREPLACE comes first,
 * and where the file system rejects the flag, a look at the destination comes before a plain
 * rename. The functions ending in At work on a name inside a folder descriptor the caller keeps
 * open, and removeTreeAt and namesIn call each other to walk a tree. Before several system calls,
 * failsForTesting asks the fault set by setFileCallFaultForTesting whether that call should fail
 * instead, under one mutex shared by all threads.
 */
#include "tasks/ItemMoves.h"
#include "tasks/OpenFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace corvane {

namespace fs = std::filesystem;

// lstat looks at a link itself, so a link whose target is missing still counts as existing.
bool itemExists(const fs::path &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// False for a link to a directory, since the link, not its target, is examined.
bool isRealDirectory(const fs::path &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

std::mutex faultMutex;
FileCallFault fileCallFault;

[[noreturn]] void fail(const char *what, const fs::path &from, const fs::path &to, int error)
{
    throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const char *what, const fs::path &path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// 0 or the error number. File systems that lack the flag are asked after a
// look at the destination.
int renameWithoutReplacing(int folder, const char *from, int toFolder, const char *to)
{
    // On an injected fault errno already holds the injected error number.
    if (failsForTesting(FileCall::rename))
        return errno;
    if (::renameat2(folder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is unsupported; any other error is the real
    // outcome and is returned as it is.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat info {};
    if (::fstatat(toFolder, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(folder, from, toFolder, to) == 0 ? 0 : errno;
}

int renameWithoutReplacing(const fs::path &from, const fs::path &to)
{
    return renameWithoutReplacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

// Moving a folder to another parent rewrites its "..", which needs write
// permission on the folder itself: a read-only folder of ours is opened up
// for the move and closed again in its new place.
int renameReadOnlyFolder(int folder, const char *from, int toFolder, const char *to)
{
    // EACCES, the caller's own error, comes back when the item is no directory or its owner may
    // already write it, so the first failure stands.
    struct stat info {};
    if (::fstatat(folder, from, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
        (info.st_mode & S_IWUSR))
        return EACCES;
    // The permission bits with setuid, setgid and sticky, restored afterwards under whichever name
    // the folder ends up with.
    const mode_t mode = info.st_mode & 07777;
    if (::fchmodat(folder, from, mode | S_IWUSR, 0) != 0)
        return EACCES;
    const int error = renameWithoutReplacing(folder, from, toFolder, to);
    if (error == 0)
        ::fchmodat(toFolder, to, mode, 0);
    else
        ::fchmodat(folder, from, mode, 0);
    return error;
}

} // namespace

void moveItem(const fs::path &from, const fs::path &to)
{
    int error = renameWithoutReplacing(from, to);
    if (error == EACCES)
        error = renameReadOnlyFolder(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    if (error == 0)
        return;
    if (error != EXDEV)
        fail("cannot move item", from, to, error);
    // Without this check fs::copy would merge into an existing directory, and the cleanup below
    // would then delete what was already there.
    if (itemExists(to))
        fail("cannot move item", from, to, EEXIST);
    std::error_code copied;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copied);
    if (copied) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw fs::filesystem_error("cannot copy item", from, to, copied);
    }
    // The source goes only after the whole copy succeeded, so a failed copy leaves it untouched.
    removeTree(from);
}

void removeTree(const fs::path &path)
{
    removeTreeAt(AT_FDCWD, path.native(), path);
}

void syncFileSystemOf(const fs::path &folder)
{
    const Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0)
        fail("cannot open folder", folder, errno);
    // syncfs writes out the whole file system that holds the folder, not only the folder.
    syncFileSystemAt(descriptor.get(), folder);
}

void moveItemAt(int folder, const std::string &name, int toFolder, const std::string &toName,
                const fs::path &shown)
{
    int error = renameWithoutReplacing(folder, name.c_str(), toFolder, toName.c_str());
    if (error == EACCES)
        error = renameReadOnlyFolder(folder, name.c_str(), toFolder, toName.c_str());
    if (error != 0)
        fail("cannot move item", shown, error);
}

void removeTreeAt(int folder, const std::string &name, const fs::path &shown)
{
    struct stat info {};
    // A missing item counts as removed, so removing a tree twice, or one that vanishes meanwhile,
    // is no error.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        fail("cannot remove", shown, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        // The ENOENT test also covers an item that disappears between the fstatat above and the
        // unlink.
        if ((failsForTesting(FileCall::unlink) || ::unlinkat(folder, name.c_str(), 0) != 0) &&
            errno != ENOENT)
            fail("cannot remove", shown, errno);
        return;
    }
    // They are ours to remove, also when their owner may not write them. A
    // failure here shows as the failure to remove what is inside.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(folder, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
    {
        // The block closes the folder's descriptor before the folder itself is removed below.
        const Descriptor inside(openFolderAt(folder, name));
        if (inside.get() < 0) {
            if (errno == ENOENT)
                return;
            fail("cannot open folder", shown, errno);
        }
        for (const std::string &entry : namesIn(inside.get(), shown))
            removeTreeAt(inside.get(), entry, shown / entry);
    }
    if ((failsForTesting(FileCall::removeFolder) ||
         ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) &&
        errno != ENOENT)
        fail("cannot remove", shown, errno);
}

bool removeEmptyFolderAt(int folder, const std::string &name)
{
    // True also when the folder is already gone; false on any other error, such as a folder that
    // is not empty, which is then left in place.
    if (failsForTesting(FileCall::removeFolder) ||
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
        return errno == ENOENT;
    return true;
}

void syncFileSystemAt(int folder, const fs::path &shown)
{
    if (failsForTesting(FileCall::sync) || ::syncfs(folder) != 0)
        fail("cannot write out the file system of", shown, errno);
}

int openFolderAt(int folder, const std::string &name)
{
    // With O_NOFOLLOW a link under `name` is not entered: the open fails instead of reaching the
    // link's target.
    return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> namesIn(int folder, const fs::path &shown)
{
    // The stream takes a descriptor of its own, so that the folder's stays open.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!stream) {
        const int error = errno;
        if (listed >= 0)
            ::close(listed);
        fail("cannot list", shown, error);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // to tell the two apart.
    errno = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(stream);
    if (error != 0)
        fail("cannot list", shown, error);
    return names;
}

// The raw st_mode, or 0 when nothing is there; an existing item always has type bits, so 0 cannot
// be mistaken for one.
unsigned itemModeAt(int folder, const std::string &name, const fs::path &shown)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return info.st_mode;
    if (errno != ENOENT)
        fail("cannot read attributes", shown, errno);
    return 0;
}

void writeNewFileAt(int folder, const std::string &name, std::string_view bytes,
                    const fs::path &shown)
{
    // O_EXCL with O_NOFOLLOW fails with "file exists" when anything has the name, a dangling link
    // included; 0644 is still reduced by the umask.
    Descriptor file(failsForTesting(FileCall::create)
                        ? -1
                        : ::openat(folder, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        fail("cannot create", shown, errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as EIO, so the loop cannot spin without progress.
        if (written <= 0)
            fail("cannot write", shown, written < 0 ? errno : EIO);
        bytes.remove_prefix(size_t(written));
    }
    // Errors from close are reported too, as a write failure may show up only there.
    if (file.close() != 0)
        fail("cannot write", shown, errno);
}

bool failsForTesting(FileCall call)
{
    std::lock_guard lock(faultMutex);
    // The fault returns an error number for the call, or 0 to let it run.
    const int error = fileCallFault ? fileCallFault(call) : 0;
    if (error != 0)
        errno = error;
    return error != 0;
}

void setFileCallFaultForTesting(FileCallFault fault)
{
    std::lock_guard lock(faultMutex);
    fileCallFault = std::move(fault);
}

fs::path asidePath(const fs::path &replacement)
{
    // For example "/a/b" gives "/a/b.replaced", beside the replacement.
    return fs::path(replacement.native() + ".replaced");
}

std::error_code replaceItem(const fs::path &replacement, const fs::path &target)
{
    // When no target exists yet, the replacement is simply renamed into place.
    const int error = renameWithoutReplacing(replacement, target);
    if (error == 0)
        return {};
    if (error != EEXIST)
        fail("cannot move item into place", replacement, target, error);

    // The replaced item goes only once the exchange is on disk.
    const auto removed = [&target](const fs::path &path) {
        try {
            syncFileSystemOf(target.parent_path());
            removeTree(path);
            return std::error_code();
        } catch (const fs::filesystem_error &failure) {
            return failure.code();
        }
    };
    // RENAME_EXCHANGE swaps the two names in one step, so the target name is never missing.
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
        0) {
        // The replaced item now lies where the replacement was.
        return removed(replacement);
    }
    if (errno != EINVAL && errno != ENOSYS)
        fail("cannot move item into place", replacement, target, errno);

    // Without an exchange the old item steps aside, and comes back when the
    // new one cannot take its place.
    const fs::path aside = asidePath(replacement);
    // Between these two renames the target name is briefly missing; if the second fails, the first
    // is undone and the original error is reported.
    if (::rename(target.c_str(), aside.c_str()) != 0)
        fail("cannot move item aside", target, aside, errno);
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
        const int moveError = errno;
        ::rename(aside.c_str(), target.c_str());
        fail("cannot move item into place", replacement, target, moveError);
    }
    // Once the replacement is in place, a failure to remove the old item is returned rather than
    // thrown.
    return removed(aside);
}

} // namespace corvane
