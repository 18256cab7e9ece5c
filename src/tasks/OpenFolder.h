#pragma once

// Descriptors the archive tasks own: one alone, and a folder that many
// holders share.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace corvane {

// A descriptor owned alone: closed when it goes, unless released first.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now, so that a failed close (the last write) is seen.
    int close() { return m_fd < 0 ? 0 : ::close(std::exchange(m_fd, -1)); }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    int m_fd = -1;
};

// A folder opened once and reached through its descriptor from then on, so
// that what takes its place by its path later is never the one worked on.
// The path is the one it had when it was opened, for messages and as a name.
// Closed with the last of its holders.
class OpenFolder {
public:
    OpenFolder(Descriptor descriptor, std::filesystem::path path)
        : m_descriptor(std::move(descriptor)), m_path(std::move(path))
    {
    }

    int descriptor() const { return m_descriptor.get(); }
    const std::filesystem::path &path() const { return m_path; }

    // The folder `name` in this one, opened for reading without following a
    // link; nothing when there is no real folder there (errno says why).
    std::shared_ptr<const OpenFolder> child(const std::string &name) const
    {
        Descriptor descriptor(::openat(m_descriptor.get(), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (descriptor.get() < 0)
            return nullptr;
        return std::make_shared<const OpenFolder>(std::move(descriptor), m_path / name);
    }

private:
    const Descriptor m_descriptor;
    const std::filesystem::path m_path;
};

using OpenFolderPtr = std::shared_ptr<const OpenFolder>;

} // namespace corvane
