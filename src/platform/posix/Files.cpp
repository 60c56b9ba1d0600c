// Loading, saving and the rescue copy on POSIX systems.

#include "platform/Files.h"
#include "platform/Console.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t blockSize = 1 << 20;

// Closes the descriptor it holds unless the owner closes it itself, checked.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool valid() const { return fd >= 0; }
    [[nodiscard]] bool close() { return ::close(std::exchange(fd, -1)) == 0; }

private:
    int fd;
};

[[nodiscard]] bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written > 0)
            data.remove_prefix(static_cast<std::size_t>(written));
        else if (written < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

[[nodiscard]] bool writeText(int fd, const TextSource& source)
{
    return source([fd](std::string_view block) { return writeAll(fd, block); });
}

// Devices, pipes and the like take no fsync; that is not a failure.
[[nodiscard]] bool syncToDisk(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

// Writes over the file itself: for names that are not one regular file of
// their own (devices, FIFOs, files with several links) and for directories
// that take no new file.
FileResult writeInPlace(const char* fileName, const TextSource& source)
{
    Descriptor file(::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file.valid())
        return FileResult::cannotOpen;
    if (!writeText(file.get(), source) || !syncToDisk(file.get()) || !file.close())
        return FileResult::cannotWrite;
    return FileResult::done;
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string& directory)
{
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

// The path a chain of symbolic links leads to, whether or not a file is there.
std::string followLinks(std::string path)
{
    constexpr int maxLinks = 40;
    for (int hop = 0; hop < maxLinks; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        std::string linkText(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), linkText.data(), linkText.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= linkText.size())
            break;
        linkText.resize(static_cast<std::size_t>(length));
        if (linkText.front() != '/')
            linkText.insert(0, directoryOf(path) + '/');
        path = std::move(linkText);
    }
    return path;
}

mode_t modeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The lines go to a new file beside the target, which replaces the target
// only once all of it is on the disk; whatever fails, the old file is left as
// it was.
FileResult writeProgramFile(const char* fileName, const TextSource& source)
{
    struct stat existing {};
    const bool exists = ::stat(fileName, &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1))
        return writeInPlace(fileName, source);
    if (exists && ::access(fileName, W_OK) != 0)
        return FileResult::cannotOpen;

    // A symbolic link stays a link: the file it leads to is replaced, or
    // made where it does not exist yet.
    const std::string target = followLinks(fileName);
    const std::string directory = directoryOf(target);
    const auto slash = target.rfind('/');
    std::string temporary =
        directory + "/." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".XXXXXX";
    const int tempFd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (tempFd < 0) {
        if (!exists || errno == EACCES || errno == EPERM || errno == EROFS)
            return writeInPlace(fileName, source);
        return FileResult::cannotWrite;
    }
    Descriptor temp(tempFd);
    if (exists) {
        if (::fchown(temp.get(), existing.st_uid, existing.st_gid) != 0 &&
            ::fchown(temp.get(), static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // Another owner cannot always be given; the file is still ours.
        }
    }
    const mode_t mode = exists ? (existing.st_mode & 07777) : modeForNewFile();
    // The mode is set after writing, since a write clears set-ID bits.
    const bool written = writeText(temp.get(), source) && ::fchmod(temp.get(), mode) == 0 && ::fsync(temp.get()) == 0 &&
                         temp.close() && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        return FileResult::cannotWrite;
    }
    syncDirectory(directory);
    return FileResult::done;
}

}  // namespace

FileResult readFile(const char* fileName, const BlockSink& take)
{
    Descriptor file(::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return FileResult::cannotOpen;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode))
        return FileResult::cannotOpen;

    std::string block(blockSize, '\0');
    bool anyRead = false;
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return anyRead ? FileResult::cannotRead : FileResult::cannotOpen;
        if (got == 0)
            return FileResult::done;
        anyRead = true;
        take(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
}

FileResult replaceFile(const char* fileName, const TextSource& source) { return writeProgramFile(fileName, source); }

std::string saveRescueFile(std::string_view baseName, const TextSource& source)
{
    std::string path(baseName);
    if (writeProgramFile(path.c_str(), source) == FileResult::done)
        return path;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        path = std::string(home) + "/" + std::string(baseName);
        if (writeProgramFile(path.c_str(), source) == FileResult::done)
            return path;
    }
    return {};
}

}  // namespace platform
