// Loaded into the program with LD_PRELOAD by the file tests, to make system
// calls fail that a healthy disk never lets fail. Set in the environment:
//
//   FAULT_READ_FILE=name   read() from the regular file whose base name is
//   FAULT_READ_BYTES=n     name delivers its first n bytes and then fails
//                          with EIO
//   FAULT_FAIL=call,...    fsync, rename (and renameat) and close (the last
//                          one after really closing) fail with EIO on regular
//                          files; tmpfile makes every open of an unnamed
//                          temporary file (O_TMPFILE) fail with EOPNOTSUPP, as
//                          on a file system that has none; fallocate fails
//                          with ENOSPC, as on a full disk; busy makes renames
//                          fail with EBUSY, as over a mount point; xattr makes
//                          fsetxattr fail with EPERM, so that no access list
//                          or extended attribute can be set; proc makes every
//                          path under /proc/ name no file (ENOENT), as in a
//                          chroot or a container without it; chown makes
//                          fchown fail with EPERM, as for a file of another
//                          user; setflags makes the ioctl FS_IOC_SETFLAGS
//                          fail with EPERM, as for an inode flag (chattr)
//                          that only a privilege may set
//   FAULT_TEAR_FILE=name   pwrite() to the regular file whose base name is
//   FAULT_TEAR_BYTES=n     name stops at byte n, and the next pwrite past it
//                          fails once with EIO: a copy over the file fails
//                          part way, and what comes after succeeds
//   FAULT_SYNC_FILE=name   fsync() of the regular file whose base name is
//                          name fails with EIO, and only that one, as a
//                          disk that fails the writes of one file's blocks
//   FAULT_WRITE_LIMIT=n    write() and pwrite() to regular files take n bytes
//                          in all, then fail with ENOSPC, as a full disk does
//   FAULT_STALL_MARK=path  with FAULT_WRITE_LIMIT: the write past the limit
//                          stalls instead (until a signal ends the program),
//                          and creates this file when it begins, so that a
//                          test can end the program in the middle of a write;
//                          from then on writes are not limited
//   FAULT_STALL_UNTIL=signal  with FAULT_STALL_MARK: the stall ends once a
//                          signal that the program holds back is pending, and
//                          the write goes on: a signal in the middle of a write
//   FAULT_TERMINAL_ARM=path  with FAULT_STALL_MARK and FAULT_STALL_UNTIL:
//                          the first read() of a terminal that begins while
//                          this file is there removes it and stalls as the
//                          write does, then reads: a key or a signal key
//                          typed meanwhile comes between the program's wait
//                          and its read
//   FAULT_CRASH=signal     with FAULT_WRITE_LIMIT: the write past the limit
//                          crashes the program instead, once, as its own
//                          fault would (segv: a store to a page that takes none;
//                          abort: abort()); from then on writes are not
//                          limited, so that the crash's handler can write
//   FAULT_LOADED=path      the library creates this file when it is loaded,
//                          so a test can tell that it took effect
//   FAULT_NO_FSETID=1      the program runs without CAP_FSETID, so that even
//                          as root its writes clear set-user-ID and
//                          set-group-ID bits, as everybody else's do
//
// The calls that are not made to fail go straight to the kernel.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool isRegularFile(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool failing(std::string_view call)
{
    const char* list = std::getenv("FAULT_FAIL");
    if (list == nullptr)
        return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == call)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// True when fd is open on the file that the variable names.
bool isNamedFile(int fd, const char* variable)
{
    const char* name = std::getenv(variable);
    if (name == nullptr || *name == '\0' || !isRegularFile(fd))
        return false;
    char fdLink[64];
    char found[4096];
    const std::string_view prefix = "/proc/self/fd/";
    std::memcpy(fdLink, prefix.data(), prefix.size());
    // The descriptor in decimal after the prefix.
    char digits[16];
    std::size_t count = 0;
    for (auto value = static_cast<unsigned>(fd); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    std::size_t at = prefix.size();
    while (count > 0)
        fdLink[at++] = digits[--count];
    fdLink[at] = '\0';
    const ssize_t length = ::readlink(fdLink, found, sizeof found - 1);
    if (length <= 0)
        return false;
    const std::string_view target(found, static_cast<std::size_t>(length));
    const std::string_view wanted(name);
    return target.size() > wanted.size() && target.substr(target.size() - wanted.size()) == wanted &&
           target[target.size() - wanted.size() - 1] == '/';
}

bool stallPastTheLimit();

// True once, for the read of a terminal that FAULT_TERMINAL_ARM asks for.
bool armedTerminalRead(int fd)
{
    const char* arm = std::getenv("FAULT_TERMINAL_ARM");
    if (arm == nullptr || *arm == '\0')
        return false;
    const int savedErrno = errno;
    const bool armed = ::isatty(fd) == 1 && ::syscall(SYS_unlinkat, AT_FDCWD, arm, 0) == 0;
    errno = savedErrno;
    return armed;
}

ssize_t faultyRead(int fd, void* buffer, std::size_t size)
{
    if (armedTerminalRead(fd))
        stallPastTheLimit();
    if (isNamedFile(fd, "FAULT_READ_FILE")) {
        const char* bytes = std::getenv("FAULT_READ_BYTES");
        const off_t allowed = bytes == nullptr ? 0 : static_cast<off_t>(std::strtoll(bytes, nullptr, 10));
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        if (offset < 0 || offset >= allowed) {
            errno = EIO;
            return -1;
        }
        if (static_cast<off_t>(size) > allowed - offset)
            size = static_cast<std::size_t>(allowed - offset);
    }
    return ::syscall(SYS_read, fd, buffer, size);
}

// The bytes that FAULT_WRITE_LIMIT still lets through to regular files; -1
// for no limit. Set when the library is loaded.
std::atomic<long long> writeAllowance{-1};

// Creates the file named by FAULT_STALL_MARK and waits until a signal ends
// the program, or with FAULT_STALL_UNTIL until one is pending (true); false
// when no stall is asked for.
bool stallPastTheLimit()
{
    const char* mark = std::getenv("FAULT_STALL_MARK");
    if (mark == nullptr || *mark == '\0')
        return false;
    const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd >= 0)
        ::syscall(SYS_close, fd);
    // Writes made from then on, by a signal's handler say, are not limited.
    writeAllowance.store(-1);
    const char* until = std::getenv("FAULT_STALL_UNTIL");
    if (until == nullptr || std::string_view(until) != "signal") {
        for (;;)
            ::pause();
    }
    // A signal that the program does not hold back is taken in the sleep.
    for (;;) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
            if (sigismember(&pending, signalNumber) == 1)
                return true;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Crashes the program where FAULT_CRASH asks for it, the limit lifted
// first.
void crashPastTheLimit()
{
    const char* crash = std::getenv("FAULT_CRASH");
    if (crash == nullptr || *crash == '\0')
        return;
    writeAllowance.store(-1);
    if (std::string_view(crash) == "abort")
        std::abort();
    // A store to a page that takes none: the fault the system reports as
    // SIGSEGV, as a stray pointer gives.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// How many of size bytes a write to fd may put through; -1 with ENOSPC
// when none may.
long long allowedWrite(int fd, std::size_t size)
{
    if (writeAllowance.load() < 0 || size == 0 || !isRegularFile(fd))
        return static_cast<long long>(size);
    long long left = writeAllowance.load();
    for (;;) {
        if (left <= 0) {
            crashPastTheLimit();
            if (stallPastTheLimit())
                return static_cast<long long>(size);
            errno = ENOSPC;
            return -1;
        }
        const long long take = std::min(left, static_cast<long long>(size));
        if (writeAllowance.compare_exchange_weak(left, left - take))
            return take;
    }
}

// Whether the tear of FAULT_TEAR_FILE has failed a write yet.
std::atomic<bool> torn{false};

// How many of size bytes a pwrite at offset to fd may put through; -1 with
// EIO for the one that fails.
long long allowedTear(int fd, std::size_t size, off_t offset)
{
    if (torn.load() || !isNamedFile(fd, "FAULT_TEAR_FILE"))
        return static_cast<long long>(size);
    const char* bytes = std::getenv("FAULT_TEAR_BYTES");
    const long long at = bytes == nullptr ? 0 : std::strtoll(bytes, nullptr, 10);
    if (offset + static_cast<long long>(size) <= at)
        return static_cast<long long>(size);
    if (offset < at)
        return at - offset;
    torn = true;
    errno = EIO;
    return -1;
}

bool underProc(const char* path)
{
    return failing("proc") && path != nullptr && std::string_view(path).rfind("/proc/", 0) == 0;
}

bool opensUnnamedFile(int flags)
{
#ifdef O_TMPFILE
    return (flags & O_TMPFILE) == O_TMPFILE && failing("tmpfile");
#else
    (void)flags;
    return false;
#endif
}

bool takesMode(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return true;
#endif
    return (flags & O_CREAT) != 0;
}

int faultyOpenAt(int directory, const char* path, int flags, mode_t mode)
{
    if (opensUnnamedFile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (underProc(path)) {
        errno = ENOENT;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, directory, path, flags, mode));
}

void dropFsetid()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    data[CAP_TO_INDEX(CAP_FSETID)].effective &= ~CAP_TO_MASK(CAP_FSETID);
    ::syscall(SYS_capset, &header, data);
}

__attribute__((constructor)) void start()
{
    if (const char* limit = std::getenv("FAULT_WRITE_LIMIT"); limit != nullptr && *limit != '\0')
        writeAllowance = std::strtoll(limit, nullptr, 10);
    if (const char* drop = std::getenv("FAULT_NO_FSETID"); drop != nullptr && *drop == '1')
        dropFsetid();
    if (const char* marker = std::getenv("FAULT_LOADED"); marker != nullptr && *marker != '\0') {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::syscall(SYS_close, fd);
    }
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, std::size_t size) { return faultyRead(fd, buffer, size); }

ssize_t __read_chk(int fd, void* buffer, std::size_t size, std::size_t /*bufferSize*/)
{
    return faultyRead(fd, buffer, size);
}

int fsync(int fd)
{
    if ((failing("fsync") && isRegularFile(fd)) || isNamedFile(fd, "FAULT_SYNC_FILE")) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

int close(int fd)
{
    const bool fail = failing("close") && isRegularFile(fd);
    const long result = ::syscall(SYS_close, fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}

ssize_t write(int fd, const void* buffer, std::size_t size)
{
    const long long allowed = allowedWrite(fd, size);
    if (allowed < 0)
        return -1;
    return ::syscall(SYS_write, fd, buffer, static_cast<std::size_t>(allowed));
}

ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset)
{
    long long allowed = allowedTear(fd, size, offset);
    if (allowed < 0)
        return -1;
    allowed = allowedWrite(fd, static_cast<std::size_t>(allowed));
    if (allowed < 0)
        return -1;
    return ::syscall(SYS_pwrite64, fd, buffer, static_cast<std::size_t>(allowed), offset);
}

ssize_t pwrite64(int fd, const void* buffer, std::size_t size, off_t offset)
{
    return pwrite(fd, buffer, size, offset);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return faultyOpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return faultyOpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return faultyOpenAt(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return faultyOpenAt(directory, path, flags, mode);
}

// A rename fails as failing() asks: EIO, or EBUSY over a mount point.
bool renameFails()
{
    if (failing("rename"))
        errno = EIO;
    else if (failing("busy"))
        errno = EBUSY;
    else
        return false;
    return true;
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to)
{
    if (renameFails())
        return -1;
#ifdef SYS_renameat
    return static_cast<int>(::syscall(SYS_renameat, fromDirectory, from, toDirectory, to));
#else
    return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
#endif
}

int rename(const char* from, const char* to)
{
    if (renameFails())
        return -1;
#ifdef SYS_renameat
    return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
#endif
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (failing("fallocate") && isRegularFile(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fallocate, fd, mode, offset, length));
}

int fallocate64(int fd, int mode, off_t offset, off_t length) { return fallocate(fd, mode, offset, length); }

int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags)
{
    if (failing("xattr")) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (failing("chown")) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchown, fd, owner, group));
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == FS_IOC_SETFLAGS && failing("setflags")) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}

int access(const char* path, int mode)
{
    if (underProc(path)) {
        errno = ENOENT;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags)
{
    if (underProc(from)) {
        errno = ENOENT;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags));
}

}  // extern "C"
