#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// A folder opened once and reached through its descriptor from then on, so
// that what takes its place by its path later is never the one worked on.
// The path is the one it had when it was opened, for messages and as a name.
// Closed with the last of its holders.
class OpenFolder {
public:
    // Takes the descriptor over.
    OpenFolder(int descriptor, std::filesystem::path path)
        : m_descriptor(descriptor), m_path(std::move(path))
    {
    }
    ~OpenFolder()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    int descriptor() const { return m_descriptor; }
    const std::filesystem::path &path() const { return m_path; }

    // The folder `name` in this one, opened for reading without following a
    // link; nothing when there is no real folder there (errno says why).
    std::shared_ptr<const OpenFolder> child(const std::string &name) const
    {
        const int descriptor =
            ::openat(m_descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            return nullptr;
        return std::make_shared<const OpenFolder>(descriptor, m_path / name);
    }

private:
    const int m_descriptor;
    const std::filesystem::path m_path;
};

using OpenFolderPtr = std::shared_ptr<const OpenFolder>;

} // namespace corvane
