// Loading, saving and the rescue copy on POSIX systems.
//
// The kernel walks every path: the directory of a name is opened through the
// name as given, and the file is then opened, made, renamed and linked
// relative to that directory, so that the kernel's own rules for links that
// others planted hold, and nothing is resolved by hand.
//
// A file is replaced by a new file that holds the whole new text, synced,
// with exactly the old one's owner, mode, access list, extended attributes
// and inode flags, and is renamed over it. Where the name cannot simply be
// given to a new file (a symbolic link, a file with several names, a file
// whose owner, attributes or flags a new file cannot have, a file mounted in
// place, a directory that takes no new file or is append-only) the file is
// written over in place: the new text is first made complete and synced in
// a temporary file, the space for it reserved and a complete copy of the old
// text kept, and then the new text is copied over the file under an advisory
// lock. A failed copy puts the old text back.
//
// Beyond POSIX.1-2008: O_TMPFILE and linking it through /proc/self/fd (Linux;
// an unnamed temporary file leaves nothing behind when the program is
// killed), O_PATH for directories that may be searched but not read,
// fallocate, renameat2, flock and the inode flags (FS_IOC_GETFLAGS,
// FS_IOC_SETFLAGS). Each is used only where it is defined, with a POSIX way
// otherwise.

#include "platform/Files.h"
#include "platform/Console.h"
#include "platform/posix/RemovalSlot.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifdef HAVE_LIBACL
#include <acl/libacl.h>
#include <attr/libattr.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#endif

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
    [[nodiscard]] int release() { return std::exchange(fd, -1); }

private:
    int fd;
};

// The directory and the last part of a file name as the user gave it.
struct Place {
    int directory = -1;
    std::string shownDirectory;  // empty for the current directory
    std::string base;
    // The directory takes new names but lets none go (append-only or
    // immutable): nothing made there could be renamed or removed again.
    bool keepsEveryName = false;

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

// Whether the directory open as directory is marked append-only or
// immutable (chattr +a, +i): it may take a new name, but no rename or
// removal, so that a save may leave nothing there that it would have to
// rename or remove. Where it cannot be told (no flags on the file system, a
// directory that may be searched but not read), it takes them.
bool keepsEveryName(int directory)
{
#ifdef FS_IOC_GETFLAGS
    const Descriptor readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    return readable.valid() && ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
    (void)directory;
    return false;
#endif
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

// The hidden names of a save's files beside the file named base:
//
//   .base.RANDOM.tmp       a temporary file (removed by the ending signals,
//                          and by a later save once no program holds its
//                          lock: one that a kill left)
//   .base.RANDOM.new-text  the complete new text and the complete old text
//   .base.RANDOM.old-text  of a file being written over in place; they stay
//                          whatever ends the program meanwhile
//
// RANDOM is eight lower-case letters and digits.
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::string_view newTextSuffix = ".new-text";
constexpr std::string_view oldTextSuffix = ".old-text";
constexpr std::size_t randomLength = 8;
constexpr std::string_view randomLetters = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string randomPart()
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
    std::string part;
    for (std::size_t i = 0; i < randomLength; ++i) {
        part += randomLetters[value % randomLetters.size()];
        value /= randomLetters.size();
    }
    return part;
}

std::string hiddenName(std::string_view base, std::string_view random, std::string_view suffix)
{
    std::string name = ".";
    name += base;
    name += '.';
    name += random;
    name += suffix;
    return name;
}

bool isTemporaryNameOf(std::string_view name, std::string_view base)
{
    if (name.size() != 2 + base.size() + randomLength + temporarySuffix.size() || name[0] != '.' ||
        name.substr(1, base.size()) != base || name[1 + base.size()] != '.' || !name.ends_with(temporarySuffix))
        return false;
    return name.substr(2 + base.size(), randomLength).find_first_not_of(randomLetters) == std::string_view::npos;
}

// Claims the first free one of the names that nameFor(attempt) gives:
// claim(name) makes the name on the disk, and fails with errno EEXIST where
// it is taken. Each claim runs with every signal held, together with
// claimed(held, name) once it succeeded, so that no name appears unknown to
// the ending signals' handlers. The name claimed, else empty, with errno.
template <typename NameFor, typename Claim, typename Claimed>
std::string claimFreeName(NameFor nameFor, Claim claim, Claimed claimed)
{
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string candidate = nameFor(attempt);
        const SignalsHeld held;
        if (claim(candidate)) {
            claimed(held, candidate);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

constexpr auto nothingMore = [](const SignalsHeld& /*held*/, const std::string& /*name*/) {};

// An unnamed file in directory, opened for reading and writing, where the
// system makes one and it can be given a name later; else -1 with errno
// EOPNOTSUPP.
int openUnnamedFile(int directory)
{
#ifdef O_TMPFILE
    // Linking it to a name goes through /proc/self/fd, which a chroot or a
    // small container may lack.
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

// Renames from to to in directory unless to is there already (EEXIST).
bool renameWithoutReplacing(int directory, const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // The file system has no such rename: a second name, then the first
    // one gone.
    return ::linkat(directory, from.c_str(), directory, to.c_str(), 0) == 0 &&
           ::unlinkat(directory, from.c_str(), 0) == 0;
}

// The lock that a temporary file holds all its life, by which a later save
// tells it from one that a kill left. Where the file system keeps no such
// locks, no save can take it, and none removes the file.
void holdLock(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

// A temporary file of a save: unnamed where the system makes one, so that
// nothing is left when the program is killed, and named only when a name is
// needed; else under a hidden temporary name from the start, which the
// ending signals remove. Removed when the object goes, unless it took the
// place of the file, took a name of its own or was left for the user.
class Temporary {
public:
    Temporary() = default;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() { remove(); }

    // In the directory open as directory (shown as shownDirectory in
    // messages), named after the file named base, of mode 0600 whatever the
    // umask; false with errno. Only an unnamed file unless mayBeNamed.
    bool create(int directory, std::string shownDirectory, std::string_view base, bool mayBeNamed = true)
    {
        place.directory = directory;
        place.shownDirectory = std::move(shownDirectory);
        place.base = base;
        random = randomPart();
        file.reset(openUnnamedFile(directory));
        if (!file.valid()) {
            if (errno != EOPNOTSUPP || !mayBeNamed)
                return false;
            name = claimFreeName([this](int /*attempt*/) { return temporaryName(); },
                                 [this](const std::string& candidate) {
                                     file.reset(::openat(place.directory, candidate.c_str(),
                                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                                         0600));
                                     if (file.valid())
                                         holdLock(file.get());
                                     return file.valid();
                                 },
                                 [this](const SignalsHeld& held, const std::string& claimed) { arm(held, claimed); });
            if (name.empty())
                return false;
        } else {
            holdLock(file.get());
        }
        ::fchmod(file.get(), 0600);
        return true;
    }

    // In the directory named path, which this object then keeps open.
    bool createIn(const std::string& path, std::string_view base)
    {
        ownDirectory.reset(openDirectory(path));
        return ownDirectory.valid() && create(ownDirectory.get(), path, base);
    }

    // Beside the file of target, else in $TMPDIR (or /tmp), else in $HOME:
    // in the first of them where it can be made and fill(fd) then writes it
    // whole (a place without the space, over a quota or failing to write
    // is left as it was, and the next is tried). Not beside a file whose
    // directory keeps every name, where it could not be removed again.
    template <typename Fill>
    bool createNear(const Place& target, Fill fill)
    {
        const auto filled = [this, &fill] {
            if (fill(file.get()))
                return true;
            remove();
            return false;
        };
        if (!target.keepsEveryName && create(target.directory, target.shownDirectory, target.base) && filled())
            return true;
        const char* chosen = std::getenv("TMPDIR");
        if (createIn(chosen != nullptr && *chosen == '/' ? chosen : "/tmp", target.base) && filled())
            return true;
        const char* home = std::getenv("HOME");
        return home != nullptr && *home == '/' && createIn(home, target.base) && filled();
    }

    [[nodiscard]] int fd() const { return file.get(); }
    [[nodiscard]] std::string shownPath() const { return place.shown(name); }

    // Gives an unnamed file its hidden temporary name, which the ending
    // signals remove.
    bool giveTemporaryName()
    {
        if (!name.empty())
            return true;
        name = claimFreeName([this](int /*attempt*/) { return temporaryName(); },
                             [this](const std::string& candidate) { return linkTo(candidate); },
                             [this](const SignalsHeld& held, const std::string& claimed) { arm(held, claimed); });
        return !name.empty();
    }

    // Gives the file the hidden name that says what it holds (suffix
    // newTextSuffix or oldTextSuffix): from now on it stays on the disk
    // whatever ends the program, until remove is called.
    bool giveTellingName(std::string_view suffix)
    {
        if (name.empty()) {
            name = claimFreeName(
                [this, suffix](int /*attempt*/) {
                    random = randomPart();
                    return hiddenName(place.base, random, suffix);
                },
                [this](const std::string& candidate) { return linkTo(candidate); }, nothingMore);
            return !name.empty();
        }
        std::string telling = hiddenName(place.base, random, suffix);
        const SignalsHeld held;
        if (!renameWithoutReplacing(place.directory, name, telling))
            return false;
        disarm(held);
        name = std::move(telling);
        return true;
    }

    // Gives the complete file the first free one of the names that nameFor
    // gives, never replacing a file that is there, and leaves it there for
    // the user. The name, else empty.
    template <typename NameFor>
    std::string giveFreeName(NameFor nameFor)
    {
        std::string given;
        if (name.empty()) {
            given = claimFreeName(
                nameFor, [this](const std::string& candidate) { return linkTo(candidate); }, nothingMore);
        } else {
            given = claimFreeName(
                nameFor,
                [this](const std::string& candidate) {
                    if (::linkat(place.directory, name.c_str(), place.directory, candidate.c_str(), 0) == 0)
                        return true;
                    // A file system without hard links may still rename
                    // without replacing.
                    return (errno == EPERM || errno == EOPNOTSUPP) &&
                           renameWithoutReplacing(place.directory, name, candidate);
                },
                [this](const SignalsHeld& held, const std::string& /*claimed*/) {
                    ::unlinkat(place.directory, name.c_str(), 0);
                    disarm(held);
                });
        }
        if (!given.empty())
            name.clear();
        return given;
    }

    // Takes the place of the file named base beside it, renamed over it;
    // false with errno.
    bool takeThePlaceOfTheFile()
    {
        if (!giveTemporaryName())
            return false;
        const SignalsHeld held;
        if (::renameat(place.directory, name.c_str(), place.directory, place.base.c_str()) != 0)
            return false;
        disarm(held);
        name.clear();
        return true;
    }

    // Takes the name base beside it as a file that must be new, which an
    // unnamed file does without a name of its own; false with errno.
    bool takeTheNewName()
    {
        if (!name.empty()) {
            errno = EINVAL;
            return false;
        }
        return linkTo(place.base);
    }

    // Left on the disk under its name, for the user, whom standard error
    // tells of it.
    void leaveForTheUser()
    {
        const SignalsHeld held;
        disarm(held);
        name.clear();
    }

    void remove()
    {
        removeName();
        file.reset();
    }

    // Removes the file's name, the file kept open until remove: a large
    // file's blocks are given back when it is closed, which takes a while.
    void removeName()
    {
        if (!name.empty()) {
            const SignalsHeld held;
            ::unlinkat(place.directory, name.c_str(), 0);
            disarm(held);
            name.clear();
        }
    }

private:
    [[nodiscard]] std::string temporaryName()
    {
        random = randomPart();
        return hiddenName(place.base, random, temporarySuffix);
    }

    bool linkTo(const std::string& candidate) { return linkUnnamedFile(file.get(), place.directory, candidate); }

    void arm(const SignalsHeld& held, const std::string& claimed)
    {
        entry = removalSlot.arm(held, place.directory, claimed);
    }

    void disarm(const SignalsHeld& held)
    {
        removalSlot.disarm(held, entry);
        entry = -1;
    }

    Descriptor ownDirectory;
    Place place;
    std::string random;
    Descriptor file;
    std::string name;
    int entry = -1;  // in the removal slot
};

// Removes this program's temporary files beside the file of place that are
// the saving user's own and that no program holds: those that kills left.
// A save holds its temporary file by an flock(2) lock on it from the moment
// it is made until it is gone; a file whose lock can be taken at once is held
// by no one. Files of other names, of other users and links stay, and so
// does everything in a directory that keeps every name.
void removeStaleTemporaries(const Place& place)
{
    if (place.keepsEveryName)
        return;
    const int readable = ::openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    DIR* listing = ::fdopendir(readable);
    if (listing == nullptr) {
        ::close(readable);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryNameOf(entry->d_name, place.base))
            continue;
        const Descriptor file(
            ::openat(place.directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(place.directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(place.directory, entry->d_name, 0);
    }
    ::closedir(listing);
}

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

// Reserves the disk space for size bytes of the file open as fd, its length
// kept, where the file system can; false when the space is not there.
bool reserve(int fd, off_t size)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (size == 0)
        return true;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
            return true;
        if (errno != EINTR)
            return errno == EOPNOTSUPP || errno == ENOSYS;
    }
#else
    (void)fd;
    (void)size;
    return true;
#endif
}

// The regular file open as target, opened again for reading through its
// name in place; -1 when that is no longer the same file.
int openForReading(const Place& place, int target)
{
    Descriptor reading(::openat(place.directory, place.base.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    struct stat written {};
    if (!reading.valid() || ::fstat(reading.get(), &opened) != 0 || ::fstat(target, &written) != 0 ||
        opened.st_dev != written.st_dev || opened.st_ino != written.st_ino)
        return -1;
    return reading.release();
}

// The complete new text of source in a temporary file near the file of
// place, synced; false when it could not be written.
bool writeCompleteCopy(const Place& place, Temporary& copy, const TextSource& source)
{
    return copy.createNear(place, [&source](int fd) {
        return writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) && ::fsync(fd) == 0;
    });
}

// Copies the complete new text in newText over the regular file open as
// target, the file itself kept (its names, owner, mode, links, access list
// and attributes), under a lock. First the space for the new text is
// reserved and a complete, synced copy of the old text is made near the
// file, readable by the user alone; from the moment the copy over the file
// begins until it is complete, both texts are on the disk under names that
// say which is which. Should the copy fail, the old text is put back; should
// even that fail, both copies stay and standard error names them.
FileResult copyOverInPlace(const Place& place, int target, Temporary& newText)
{
    clearNonBlocking(target);
    const std::string shownFile = place.shown(place.base);
    if (!lockForWriting(target, shownFile))
        return FileResult::cannotWrite;
    struct stat newStatus {};
    Temporary oldText;
    const Descriptor reading(openForReading(place, target));
    if (!reading.valid() || ::fstat(newText.fd(), &newStatus) != 0 ||
        !oldText.createNear(place, [&reading](int fd) { return copyOver(reading.get(), fd); }) ||
        !reserve(target, newStatus.st_size) || !newText.giveTellingName(newTextSuffix) ||
        !oldText.giveTellingName(oldTextSuffix))
        return FileResult::cannotWrite;
    if (copyOver(newText.fd(), target)) {
        // Both names go before either file is closed, so that no copy
        // stays beside the file while the other's blocks are given back.
        newText.removeName();
        oldText.removeName();
        return FileResult::done;
    }
    if (copyOver(oldText.fd(), target))
        return FileResult::cannotWrite;
    writeError("interpreter-interface: " + shownFile + " could not be written over; its old text is kept in " +
               oldText.shownPath() + " and its new text in " + newText.shownPath() + "\n");
    oldText.leaveForTheUser();
    newText.leaveForTheUser();
    return FileResult::cannotWrite;
}

// A file that cannot be replaced as a whole: the complete new text first,
// then the copy over it.
FileResult writeInPlace(const Place& place, int target, const TextSource& source)
{
    Temporary newText;
    if (!writeCompleteCopy(place, newText, source))
        return FileResult::cannotWrite;
    return copyOverInPlace(place, target, newText);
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

// Writes the text of source to the new file temp with the mode of a new
// file, synced, and then gives it its name through named().
template <typename Named>
FileResult completeNewFile(const Place& place, Temporary& temp, const TextSource& source, Named named)
{
    const int fd = temp.fd();
    if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) ||
        ::fchmod(fd, modeForNewFile()) != 0 || ::fsync(fd) != 0 || !closesCleanly(fd) || !named())
        return FileResult::cannotWrite;
    syncDirectory(place.directory);
    return FileResult::done;
}

// A new file: a temporary file beside it that takes the name once it is
// complete. In a directory that keeps every name, only an unnamed one, which
// takes the name without a rename; where the system makes no unnamed file,
// the complete new text goes elsewhere first and is then copied into the
// file as into one written in place, which is made only then.
FileResult makeNewFile(const Place& place, const TextSource& source)
{
    Temporary temp;
    if (!place.keepsEveryName) {
        if (!temp.create(place.directory, place.shownDirectory, place.base))
            return FileResult::cannotOpen;
        return completeNewFile(place, temp, source, [&temp] { return temp.takeThePlaceOfTheFile(); });
    }
    if (temp.create(place.directory, place.shownDirectory, place.base, false))
        return completeNewFile(place, temp, source, [&temp] { return temp.takeTheNewName(); });
    if (errno != EOPNOTSUPP)
        return FileResult::cannotOpen;
    if (!writeCompleteCopy(place, temp, source))
        return FileResult::cannotWrite;
    const Descriptor target(::openat(place.directory, place.base.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!target.valid())
        return FileResult::cannotOpen;
    return copyOverInPlace(place, target.get(), temp);
}

#ifdef HAVE_LIBACL
// The extended attributes that libattr copies, but for the access lists,
// which perm_copy_fd carries over with the mode.
int copiedAttribute(const char* name, struct error_context* context)
{
    constexpr std::string_view accessLists = "system.posix_acl_";
    return std::string_view(name).starts_with(accessLists) ? 0 : attr_copy_check_permissions(name, context);
}
#endif

// Gives the new file open as to exactly the access list of the file open as
// from, whose mode is mode: its list if it has one, and none if it has none,
// so that entries the new file took from its directory's default list go.
bool takeAccessList(int from, int to, mode_t mode)
{
#ifdef HAVE_LIBACL
    if (::acl_extended_fd(from) == 1)
        return ::perm_copy_fd(nullptr, from, nullptr, to, nullptr) == 0;
    if (::acl_extended_fd(to) != 1)
        return true;
    acl_t minimal = ::acl_from_mode(mode);
    if (minimal == nullptr)
        return false;
    const bool set = ::acl_set_fd(to, minimal) == 0;
    ::acl_free(minimal);
    return set;
#else
    (void)from;
    (void)to;
    (void)mode;
    return true;
#endif
}

#ifdef FS_IOC_GETFLAGS
// The inode flags (chattr) that a replaced file keeps: no-dump d, no-atime
// A, synchronous S, secure deletion s, undeletable u, compressed c, no tail
// merging t, no copy on write C and data journalling j. The others are the
// file system's own (extents, inline data), need a privilege a new file
// must not be given (append-only a, immutable i: such a file is never
// written) or are for directories.
constexpr int keptFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL |
                          FS_NOTAIL_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL;
#endif

// Gives the new, still empty file open as to exactly the kept inode flags of
// the file open as from, those it took from its directory dropped; false
// where it cannot have them (j without the privilege to set it).
bool takeInodeFlags(int from, int to)
{
#ifdef FS_IOC_GETFLAGS
    int old = 0;
    int now = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return true;  // the file system keeps no such flags
    if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0)
        return (old & keptFlags) == 0;
    if ((now & keptFlags) == (old & keptFlags))
        return true;
    now = (now & ~keptFlags) | (old & keptFlags);
    return ::ioctl(to, FS_IOC_SETFLAGS, &now) == 0;
#else
    (void)from;
    (void)to;
    return true;
#endif
}

// Gives the new file open as to the owner, group, mode, access list and
// extended attributes of the file open as from, which it is to replace;
// false where it cannot have them all.
bool takeOwnerModeAndAttributes(int from, int to, const struct stat& existing)
{
    // The owner first: a change of owner clears the set-ID bits that the
    // mode then sets, as writing does.
    if (::fchown(to, existing.st_uid, existing.st_gid) != 0 || ::fchmod(to, existing.st_mode & 07777) != 0 ||
        !takeAccessList(from, to, existing.st_mode))
        return false;
#ifdef HAVE_LIBACL
    return ::attr_copy_fd(nullptr, from, nullptr, to, copiedAttribute, nullptr) == 0;
#else
    return true;
#endif
}

// A regular file of one name: a new file with the same owner, group, mode,
// access list and attributes replaces it, unless it cannot have them or
// cannot take the name.
FileResult replaceRegularFile(const Place& place, int target, const struct stat& existing, const TextSource& source)
{
    if (place.keepsEveryName)
        return writeInPlace(place, target, source);
    Temporary temp;
    if (!temp.create(place.directory, place.shownDirectory, place.base)) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            return writeInPlace(place, target, source);
        return FileResult::cannotWrite;
    }
    const int fd = temp.fd();
    // The flags before the text: some (C, c) hold only for what is written
    // after them.
    if (!takeInodeFlags(target, fd)) {
        temp.remove();
        return writeInPlace(place, target, source);
    }
    if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }))
        return FileResult::cannotWrite;
    if (!takeOwnerModeAndAttributes(target, fd, existing))
        return ::fsync(fd) == 0 ? copyOverInPlace(place, target, temp) : FileResult::cannotWrite;
    if (::fsync(fd) != 0 || !closesCleanly(fd))
        return FileResult::cannotWrite;
    if (!temp.takeThePlaceOfTheFile()) {
        // A sticky directory lets no one but the owner replace a file, and
        // a file mounted in place (a bind mount) cannot be replaced at all.
        if (errno == EPERM || errno == EACCES || errno == EBUSY)
            return copyOverInPlace(place, target, temp);
        return FileResult::cannotWrite;
    }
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
    place.keepsEveryName = keepsEveryName(place.directory);
    removeStaleTemporaries(place);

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
            Temporary newText;
            if (!writeCompleteCopy(place, newText, source))
                return FileResult::cannotWrite;
            target.reset(::openat(place.directory, place.base.c_str(), writeFlags | O_CREAT, 0666));
            if (!target.valid())
                return FileResult::cannotOpen;
            return copyOverInPlace(place, target.get(), newText);
        }
        if (!target.valid())
            return FileResult::cannotOpen;
    }
    struct stat existing {};
    if (::fstat(target.get(), &existing) != 0 || S_ISDIR(existing.st_mode))
        return FileResult::cannotOpen;
    if (!S_ISREG(existing.st_mode))
        return writeToStream(target, source);
    if (throughLink || existing.st_nlink > 1)
        return writeInPlace(place, target.get(), source);
    return replaceRegularFile(place, target.get(), existing, source);
}

// Keeps the text of source under baseName, or the first of baseName.1,
// baseName.2, … that is free, in directory: written complete and synced
// first (unnamed, or under a hidden temporary name), and only then given
// that name, which never replaces a file that is there, a link included.
// The path written, else empty.
std::string rescueIn(int directory, const Place& shown, std::string_view baseName, const TextSource& source)
{
    Temporary copy;
    if (!copy.create(directory, shown.shownDirectory, baseName))
        return {};
    const int fd = copy.fd();
    if (!writeText(source, [fd](std::string_view block) { return writeAll(fd, block); }) || ::fchmod(fd, 0600) != 0 ||
        ::fsync(fd) != 0 || !closesCleanly(fd))
        return {};
    const std::string name = copy.giveFreeName([baseName](int number) {
        return number == 0 ? std::string(baseName) : std::string(baseName) + "." + std::to_string(number);
    });
    if (name.empty())
        return {};
    syncDirectory(directory);
    return shown.shown(name);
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
