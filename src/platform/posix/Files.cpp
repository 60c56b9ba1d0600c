// Loading, saving and the rescue copy on POSIX systems.
//
// The kernel walks every path: the directory of a name is opened through the
// name as given, and the file is then opened, made, renamed and linked
// relative to that directory, so that the kernel's own rules for links that
// others planted hold, and nothing is resolved by hand.
//
// A file is replaced by a new file that holds the whole new text, synced,
// and is renamed over it. Where the name cannot simply be given to a new file
// (a symbolic link, a file with several names, a file whose owner a new file
// cannot have, a directory that takes no new file) the new text is first made
// complete and synced in a temporary file, which is then copied over the file
// under an advisory lock; should that copy fail, the temporary file stays,
// and standard error names it.
//
// Beyond POSIX.1-2008: O_TMPFILE and linking it through /proc/self/fd (Linux;
// an unnamed temporary file leaves nothing behind when the program is
// killed), and O_PATH for directories that may be searched but not read. Each
// is used only where it is defined, with a POSIX way otherwise.

#include "platform/Files.h"
#include "platform/Console.h"
#include "platform/posix/RemovalSlot.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t blockSize = 1 << 20;
// A wait for a descriptor or for a lock looks for an ending request this
// often, so that SIGTERM and SIGHUP end it.
constexpr int waitSliceMilliseconds = 50;
// Another program's lock on a file is waited for this many slices (10 s).
constexpr int lockWaitSlices = 200;
// Names tried for a temporary file, and for the rescue file and its
// numbered alternatives.
constexpr int nameAttempts = 1000;

#ifdef O_PATH
constexpr int directoryAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int directoryAccess = O_SEARCH;
#else
constexpr int directoryAccess = O_RDONLY;
#endif

// Closes the descriptor it holds unless the owner closes it itself, checked.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset(int descriptor = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = descriptor;
    }
    [[nodiscard]] int get() const { return fd; }
    [[nodiscard]] bool valid() const { return fd >= 0; }
    [[nodiscard]] bool close() { return ::close(std::exchange(fd, -1)) == 0; }

private:
    int fd;
};

// The directory and the last part of a file name as the user gave it.
struct Place {
    int directory = -1;
    std::string shownDirectory;  // empty for the current directory
    std::string base;

    [[nodiscard]] std::string shown(std::string_view name) const
    {
        if (shownDirectory.empty())
            return std::string(name);
        if (shownDirectory.back() == '/')
            return shownDirectory + std::string(name);
        return shownDirectory + "/" + std::string(name);
    }
};

int openDirectory(const std::string& path) { return ::open(path.c_str(), directoryAccess | O_DIRECTORY | O_CLOEXEC); }

void syncDirectory(int directory)
{
    const Descriptor readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid())
        ::fsync(readable.get());
}

mode_t modeForNewFile()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Waits until descriptor is ready for events; false once an ending has been
// requested meanwhile.
bool waitUntilReady(int descriptor, short events)
{
    for (;;) {
        if (pendingTermination() != 0)
            return false;
        pollfd entry{descriptor, events, 0};
        if (::poll(&entry, 1, waitSliceMilliseconds) != 0)
            return true;  // ready, or a fault that the read or write reports
    }
}

void sleepOneSlice()
{
    const timespec slice{0, static_cast<long>(waitSliceMilliseconds) * 1000000L};
    ::nanosleep(&slice, nullptr);
}

// Writes all of data. A FIFO, device or socket is open without blocking: a
// full one is waited for as long as no ending is requested. (A regular file
// never says it is full that way.)
[[nodiscard]] bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written > 0)
            data.remove_prefix(static_cast<std::size_t>(written));
        else if (written < 0 && errno == EINTR)
            continue;
        else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitUntilReady(fd, POLLOUT))
                return false;
        } else
            return false;
    }
    return true;
}

// The text of source through write; running out of memory is a failure to
// write like any other.
template <typename Write>
[[nodiscard]] bool writeText(const TextSource& source, Write write)
{
    try {
        return source([&write](std::string_view block) { return write(block); });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Devices, pipes and the like take no fsync; that is not a failure.
[[nodiscard]] bool syncStream(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

// Whether closing the file reports a fault (as some network file systems do
// only then), keeping the descriptor itself open.
[[nodiscard]] bool closesCleanly(int fd)
{
    const int copy = ::dup(fd);
    return copy >= 0 && ::close(copy) == 0;
}

void clearNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// SIGPIPE is ignored while a FIFO or socket is written to, so that a reader
// who goes away fails the save instead of ending the program.
class BrokenPipeIgnored {
public:
    BrokenPipeIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous);
    }
    BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
    BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;
    ~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &previous, nullptr); }

private:
    struct sigaction previous {};
};

// Holds back every signal that can be held for the lifetime of the object:
// a name must not appear on the disk, or leave it, in an instant when the
// handler of a fatal signal would not know of it (a signal that arrives
// during a call is taken as the call returns).
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous{};
};

// A hidden name for a temporary file: stem, a dot and eight random letters
// and digits.
std::string randomName(std::string_view stem)
{
    static std::uint64_t state = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state ^= (static_cast<std::uint64_t>(now.tv_sec) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(::getpid()) << 20) ^ 0x9E3779B97F4A7C15ULL;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    std::uint64_t value = state * 2685821657736338717ULL;
    constexpr std::string_view digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(stem);
    name += '.';
    for (int i = 0; i < 8; ++i) {
        name += digits[value % digits.size()];
        value /= digits.size();
    }
    return name;
}

// An unnamed file in directory, opened for reading and writing, where the
// system makes one; else -1 with errno EOPNOTSUPP.
int openUnnamedFile(int directory)
{
#ifdef O_TMPFILE
    // Linking it to a name goes through /proc/self/fd.
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    if (linkable) {
        const int fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
#else
    (void)directory;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// Gives the unnamed file fd the name in directory; false with errno.
bool linkUnnamedFile(int fd, int directory, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A temporary file: unnamed where the system makes one, so that nothing is
// left when the program is killed, and named only just before it is renamed
// or copied; else under a hidden random name from the start, which the
// ending signals remove. Removed when the object goes unless kept.
class Temporary {
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() { remove(); }

    // In the directory open as directory, shown as shownDirectory in
    // messages; false with errno.
    bool create(int directory, std::string shownDirectory, std::string_view stemName)
    {
        place.directory = directory;
        place.shownDirectory = std::move(shownDirectory);
        stem = stemName;
        file.reset(openUnnamedFile(directory));
        if (file.valid())
            return true;
        if (errno != EOPNOTSUPP)
            return false;
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            std::string candidate = randomName(stem);
            const SignalsHeld held;
            file.reset(::openat(directory, candidate.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
            if (file.valid()) {
                name = std::move(candidate);
                removal::arm(place.directory, name);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // In the directory named path, which this object then keeps open.
    bool createIn(const std::string& path, std::string_view stemName)
    {
        ownDirectory.reset(openDirectory(path));
        return ownDirectory.valid() && create(ownDirectory.get(), path, stemName);
    }

    [[nodiscard]] bool isOpen() const { return file.valid(); }
    [[nodiscard]] int fd() const { return file.get(); }
    [[nodiscard]] const std::string& fileName() const { return name; }
    [[nodiscard]] std::string shownPath() const { return place.shown(name); }

    // Gives an unnamed file its hidden name; the ending signals remove it.
    bool giveName()
    {
        if (!name.empty())
            return true;
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            std::string candidate = randomName(stem);
            const SignalsHeld held;
            if (linkUnnamedFile(file.get(), place.directory, candidate)) {
                name = std::move(candidate);
                removal::arm(place.directory, name);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // The file now holds the only complete copy of the new text: it stays,
    // whatever ends the program, until remove is called.
    void keepOnEnding() { removal::disarm(); }

    // Renamed to the file it replaces: the name is no longer its own.
    void renamed()
    {
        removal::disarm();
        name.clear();
    }

    // Left on the disk under its name, for the user.
    void keep() { renamed(); }

    void remove()
    {
        if (!name.empty()) {
            const SignalsHeld held;
            removal::disarm();
            ::unlinkat(place.directory, name.c_str(), 0);
            name.clear();
        }
        file.reset();
    }

private:
    Descriptor ownDirectory;
    Place place;
    std::string stem;
    Descriptor file;
    std::string name;
};

// Waits for a write lock on the whole of fd, taking ending requests as
// they come. Where the file system keeps no locks, the save goes on.
bool lockForWriting(int fd, const std::string& shownName)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int slice = 0; slice < lockWaitSlices; ++slice) {
        if (::fcntl(fd, F_SETLK, &lock) == 0)
            return true;
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP)
            return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return false;
        if (pendingTermination() != 0)
            return false;
        sleepOneSlice();
    }
    writeError("interpreter-interface: " + shownName + " stays locked by another program\n");
    return false;
}

// Copies all of from over to, from its start, then cuts to to the same
// length and syncs it.
bool copyOver(int from, int to)
{
    std::string block(blockSize, '\0');
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        std::string_view data(block.data(), static_cast<std::size_t>(got));
        off_t at = offset;
        while (!data.empty()) {
            const ssize_t written = ::pwrite(to, data.data(), data.size(), at);
            if (written > 0) {
                data.remove_prefix(static_cast<std::size_t>(written));
                at += written;
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        offset += got;
    }
    return ::ftruncate(to, offset) == 0 && ::fsync(to) == 0;
}

// Writes the new text over the regular file open as target, the file
// itself kept (its names, owner, mode and links). The text goes to temp
// first unless textWritten says it holds it already, synced: beside the
// file, else in $TMPDIR. openTarget opens the file when target is not open
// yet (a link that leads to no file: the file is made only once the text is
// ready).
template <typename OpenTarget>
FileResult writeInPlace(const Place& place, Descriptor& target, Temporary& temp, bool textWritten,
                        const TextSource& source, OpenTarget openTarget)
{
    const std::string stem = "." + place.base;
    if (!temp.isOpen()) {
        if (!temp.create(place.directory, place.shownDirectory, stem)) {
            const char* chosen = std::getenv("TMPDIR");
            const std::string temporaryDirectory = chosen != nullptr && *chosen == '/' ? chosen : "/tmp";
            if (!temp.createIn(temporaryDirectory, stem))
                return FileResult::cannotWrite;
        }
        textWritten = false;
    }
    if (!textWritten && (!writeText(source, [&temp](std::string_view block) { return writeAll(temp.fd(), block); }) ||
                         ::fsync(temp.fd()) != 0))
        return FileResult::cannotWrite;
    if (!target.valid()) {
        target.reset(openTarget());
        if (!target.valid())
            return FileResult::cannotOpen;
    }
    clearNonBlocking(target.get());
    if (!lockForWriting(target.get(), place.shown(place.base)) || !temp.giveName())
        return FileResult::cannotWrite;
    temp.keepOnEnding();
    if (!copyOver(temp.fd(), target.get())) {
        writeError("interpreter-interface: " + place.shown(place.base) +
                   " could not be written over; its new text is kept in " + temp.shownPath() + "\n");
        temp.keep();
        return FileResult::cannotWrite;
    }
    temp.remove();
    return FileResult::done;
}

FileResult writeInPlace(const Place& place, Descriptor& target, Temporary& temp, bool textWritten,
                        const TextSource& source)
{
    return writeInPlace(place, target, temp, textWritten, source, [] { return -1; });
}

// FIFOs, devices and sockets are written to as they are.
FileResult writeToStream(Descriptor& target, const TextSource& source)
{
    const BrokenPipeIgnored brokenPipeIgnored;
    const int fd = target.get();
    const bool written =
        writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) && syncStream(fd);
    return written && target.close() ? FileResult::done : FileResult::cannotWrite;
}

FileResult makeNewFile(const Place& place, const TextSource& source)
{
    Temporary temp;
    if (!temp.create(place.directory, place.shownDirectory, "." + place.base))
        return FileResult::cannotOpen;
    const int fd = temp.fd();
    if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) ||
        ::fchmod(fd, modeForNewFile()) != 0 || ::fsync(fd) != 0 || !closesCleanly(fd) || !temp.giveName() ||
        ::renameat(place.directory, temp.fileName().c_str(), place.directory, place.base.c_str()) != 0)
        return FileResult::cannotWrite;
    temp.renamed();
    syncDirectory(place.directory);
    return FileResult::done;
}

// A regular file of one name: a new file with the same owner, group and
// mode replaces it, unless it cannot have them or cannot take the name.
FileResult replaceRegularFile(const Place& place, Descriptor& target, const struct stat& existing,
                              const TextSource& source)
{
    Temporary temp;
    if (!temp.create(place.directory, place.shownDirectory, "." + place.base)) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return writeInPlace(place, target, temp, false, source);
        return FileResult::cannotWrite;
    }
    const int fd = temp.fd();
    if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }))
        return FileResult::cannotWrite;
    // The owner first: a change of owner clears the set-ID bits that the
    // mode then sets, as writing does.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (::fsync(fd) != 0)
            return FileResult::cannotWrite;
        return writeInPlace(place, target, temp, true, source);
    }
    if (::fchmod(fd, existing.st_mode & 07777) != 0 || ::fsync(fd) != 0 || !closesCleanly(fd) || !temp.giveName())
        return FileResult::cannotWrite;
    if (::renameat(place.directory, temp.fileName().c_str(), place.directory, place.base.c_str()) != 0) {
        // A sticky directory lets no one but the owner replace a file.
        if (errno == EPERM || errno == EACCES)
            return writeInPlace(place, target, temp, true, source);
        return FileResult::cannotWrite;
    }
    temp.renamed();
    syncDirectory(place.directory);
    return FileResult::done;
}

FileResult writeProgramFile(const char* fileName, const TextSource& source)
{
    const std::string_view name(fileName);
    const auto slash = name.rfind('/');
    Place place;
    if (slash != std::string_view::npos)
        place.shownDirectory = std::string(name.substr(0, slash == 0 ? 1 : slash));
    place.base = std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
    if (place.base.empty())
        return FileResult::cannotOpen;
    const Descriptor directory(openDirectory(place.shownDirectory.empty() ? "." : place.shownDirectory));
    if (!directory.valid())
        return FileResult::cannotOpen;
    place.directory = directory.get();

    constexpr int writeFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Descriptor target(::openat(place.directory, place.base.c_str(), writeFlags | O_NOFOLLOW));
    bool throughLink = false;
    if (!target.valid()) {
        if (errno == ENOENT)
            return makeNewFile(place, source);
        // The name is a symbolic link (EMLINK on some BSDs): the kernel
        // follows it, or refuses to, as it does for every program.
        if (errno != ELOOP && errno != EMLINK)
            return FileResult::cannotOpen;
        throughLink = true;
        target.reset(::openat(place.directory, place.base.c_str(), writeFlags));
        if (!target.valid() && errno == ENOENT) {
            // A link to no file: the file is made where the link leads,
            // once the new text is complete.
            Temporary temp;
            return writeInPlace(place, target, temp, false, source, [&place] {
                return ::openat(place.directory, place.base.c_str(), writeFlags | O_CREAT, 0666);
            });
        }
        if (!target.valid())
            return FileResult::cannotOpen;
    }
    struct stat existing {};
    if (::fstat(target.get(), &existing) != 0 || S_ISDIR(existing.st_mode))
        return FileResult::cannotOpen;
    if (!S_ISREG(existing.st_mode))
        return writeToStream(target, source);
    if (throughLink || existing.st_nlink > 1) {
        Temporary temp;
        return writeInPlace(place, target, temp, false, source);
    }
    return replaceRegularFile(place, target, existing, source);
}

// Keeps the text of source under baseName, or the first of baseName.1,
// baseName.2, … that is free, in directory; never through a link or over a
// file that is there. The path written, else empty.
std::string rescueIn(int directory, const Place& shown, std::string_view baseName, const TextSource& source)
{
    const auto candidate = [baseName](int number) {
        return number == 0 ? std::string(baseName) : std::string(baseName) + "." + std::to_string(number);
    };
    // Complete in an unnamed file, then linked to the first free name.
    Descriptor unnamed(openUnnamedFile(directory));
    if (unnamed.valid()) {
        const int fd = unnamed.get();
        if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) ||
            ::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0 || !closesCleanly(fd))
            return {};
        for (int number = 0; number < nameAttempts; ++number) {
            const std::string name = candidate(number);
            if (linkUnnamedFile(fd, directory, name)) {
                syncDirectory(directory);
                return shown.shown(name);
            }
            if (errno != EEXIST)
                return {};
        }
        return {};
    }
    if (errno != EOPNOTSUPP)
        return {};
    for (int number = 0; number < nameAttempts; ++number) {
        const std::string name = candidate(number);
        Descriptor file;
        {
            const SignalsHeld held;
            file.reset(::openat(directory, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
            if (file.valid())
                removal::arm(directory, name);
        }
        if (!file.valid() && errno == EEXIST)
            continue;
        if (!file.valid())
            return {};
        const int fd = file.get();
        const bool written = writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) &&
                             ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0 && file.close();
        if (!written) {
            const SignalsHeld held;
            ::unlinkat(directory, name.c_str(), 0);
            removal::disarm();
            return {};
        }
        removal::disarm();
        syncDirectory(directory);
        return shown.shown(name);
    }
    return {};
}

}  // namespace

FileResult readFile(const char* fileName, const BlockSink& take)
{
    try {
        // Without blocking, so that a FIFO with no writer cannot hold the
        // program in open.
        Descriptor file(::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid())
            return FileResult::cannotOpen;
        struct stat status {};
        if (::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode))
            return FileResult::cannotOpen;
        if (S_ISREG(status.st_mode))
            clearNonBlocking(file.get());
        const bool fifo = S_ISFIFO(status.st_mode);
        bool writerSeen = false;

        std::string block(blockSize, '\0');
        bool anyRead = false;
        for (;;) {
            if (pendingTermination() != 0)
                return FileResult::cannotRead;
            const ssize_t got = ::read(file.get(), block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writerSeen = true;
                if (!waitUntilReady(file.get(), POLLIN))
                    return FileResult::cannotRead;
                continue;
            }
            if (got < 0)
                return anyRead ? FileResult::cannotRead : FileResult::cannotOpen;
            if (got == 0)
                return fifo && !anyRead && !writerSeen ? FileResult::cannotOpen : FileResult::done;
            anyRead = true;
            take(std::string_view(block.data(), static_cast<std::size_t>(got)));
        }
    } catch (const std::bad_alloc&) {
        return FileResult::cannotRead;
    }
}

FileResult replaceFile(const char* fileName, const TextSource& source)
{
    try {
        return writeProgramFile(fileName, source);
    } catch (const std::bad_alloc&) {
        return FileResult::cannotWrite;
    }
}

std::string saveRescueFile(std::string_view baseName, const TextSource& source)
{
    try {
        if (std::string path = rescueIn(AT_FDCWD, Place{}, baseName, source); !path.empty())
            return path;
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            const Descriptor directory(openDirectory(home));
            Place shown;
            shown.shownDirectory = home;
            if (directory.valid())
                return rescueIn(directory.get(), shown, baseName, source);
        }
    } catch (const std::bad_alloc&) {
    }
    return {};
}

}  // namespace platform
