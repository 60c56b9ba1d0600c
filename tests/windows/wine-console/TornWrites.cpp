// Loaded into Wine with LD_PRELOAD by the Windows tests of a file written
// over (the test windows_save_faults), to make the writes to a file fail
// part way, as a full or failing disk does. Wine writes a Windows program's
// WriteFile with pwrite() where it names an offset and with write() at the
// file's position otherwise; both are torn. Set in the environment:
//
//   WINE_TEAR_BYTES=n      where the writes below stop
//   WINE_TEAR_ONCE=name    a write to the regular file whose base name is
//                          name stops at byte n, and the next write past it
//                          fails once with EIO: a copy over the file fails
//                          part way, and what comes after succeeds
//   WINE_TEAR_ALWAYS=name  the same, but every write past byte n fails
//   WINE_TEAR_STALL=name   a write past byte n to that file stalls instead,
//                          until the process is ended, once it has made the
//                          file name.stalled beside it: a test can end the
//                          program in the middle of the copy over the file;
//                          once the file name.resume is there, the write and
//                          all after it go through
//
// Every other write goes straight to the kernel.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// True when fd is open on a regular file whose base name the variable
// names.
bool isNamedFile(int fd, const char* variable)
{
    const char* wanted = std::getenv(variable);
    struct stat status {};
    if (wanted == nullptr || *wanted == '\0' || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char found[4096];
    const ssize_t length = ::readlink(link.c_str(), found, sizeof found);
    if (length <= 0)
        return false;
    const std::string_view path(found, static_cast<std::size_t>(length));
    const std::string_view name(wanted);
    return path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
}

// Whether a stall has been told to end.
std::atomic<bool> resumed{false};

// Makes the file name.stalled beside the file open as fd, then waits until
// the process is ended or name.resume is there.
void stall(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char found[4096];
    const ssize_t length = ::readlink(link.c_str(), found, sizeof found);
    std::string resume;
    if (length > 0) {
        const std::string path(found, static_cast<std::size_t>(length));
        const std::string mark = path + ".stalled";
        resume = path + ".resume";
        const int made = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, mark.c_str(), O_WRONLY | O_CREAT, 0644));
        if (made >= 0)
            ::syscall(SYS_close, made);
    }
    while (resume.empty() || ::access(resume.c_str(), F_OK) != 0)
        ::usleep(10000);
    resumed = true;
}

// Whether the file of WINE_TEAR_ONCE has failed a write yet.
std::atomic<bool> tornOnce{false};

// How many of size bytes a write at offset to fd may put through; -1 with
// EIO for one that fails.
long long allowed(int fd, std::size_t size, off_t offset)
{
    const bool once = !tornOnce.load() && isNamedFile(fd, "WINE_TEAR_ONCE");
    const bool stalls = !once && !resumed.load() && isNamedFile(fd, "WINE_TEAR_STALL");
    if (!once && !stalls && !isNamedFile(fd, "WINE_TEAR_ALWAYS"))
        return static_cast<long long>(size);
    const char* bytes = std::getenv("WINE_TEAR_BYTES");
    const long long at = bytes == nullptr ? 0 : std::strtoll(bytes, nullptr, 10);
    if (offset + static_cast<long long>(size) <= at)
        return static_cast<long long>(size);
    if (offset < at)
        return at - offset;
    if (stalls) {
        stall(fd);
        return static_cast<long long>(size);
    }
    if (once)
        tornOnce = true;
    errno = EIO;
    return -1;
}

}  // namespace

// These stand beside the C library's declarations, whose parameters have
// reserved names.
extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset)
{
    const long long count = allowed(fd, size, offset);
    if (count < 0)
        return -1;
    return ::syscall(SYS_pwrite64, fd, buffer, static_cast<std::size_t>(count), offset);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t pwrite64(int fd, const void* buffer, std::size_t size, off_t offset)
{
    return pwrite(fd, buffer, size, offset);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t write(int fd, const void* buffer, std::size_t size)
{
    const auto position = static_cast<off_t>(::syscall(SYS_lseek, fd, 0, SEEK_CUR));
    const long long count = position < 0 ? static_cast<long long>(size) : allowed(fd, size, position);
    if (count < 0)
        return -1;
    return ::syscall(SYS_write, fd, buffer, static_cast<std::size_t>(count));
}
}
