// Loading, saving and the rescue copy on POSIX systems.
//
// The kernel walks every path: the directory of a name is opened through the
// name as given, and the file is then opened, made, renamed and linked
// relative to that directory, so that the kernel's own rules for links that
// others planted hold, and nothing is resolved by hand.
//
// Which way a file is saved, and in which order, is the policy of
// files/SavePolicy.cpp; this file has its primitives (PosixSaveSystem): the
// file opened and told apart (a new name, a symbolic link, a file of several
// names, a stream), temporary files unnamed where the system makes them, or
// else under a hidden name made with O_EXCL, names given without replacing a
// file, a rename over the file, exactly the old file's owner, mode, access
// list, extended attributes and inode flags carried over, whether a
// directory is append-only, the advisory lock, the reservation of space and
// the copy over the file.
//
// Beyond POSIX.1-2008: O_TMPFILE and linking it through /proc/self/fd (Linux;
// an unnamed temporary file leaves nothing behind when the program is
// killed), O_PATH for directories that may be searched but not read,
// fallocate, renameat2, flock and the inode flags (FS_IOC_GETFLAGS,
// FS_IOC_SETFLAGS). Each is used only where it is defined, with a POSIX way
// otherwise.

#include "platform/Files.h"
#include "files/SavePolicy.h"
#include "platform/Console.h"
#include "platform/SaveSystem.h"
#include "platform/posix/RemovalSlot.h"
#include "platform/posix/Signals.h"
#include "platform/posix/UniquePart.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <optional>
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
// Another program's lock on a file is tried again after each slice, for this
// many slices (10 s); a request to end ends the wait at once.
constexpr std::chrono::milliseconds lockWaitSlice{50};
constexpr int lockWaitSlices = 200;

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
            if (!posix::waitUntilReady(fd, POLLOUT))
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

std::string randomPart()
{
    char part[posix::uniqueLength];
    posix::fillUniquePart(part);
    return {part, sizeof part};
}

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

// Removes this program's temporary files beside the file of place that no
// program holds the lock of: those that kills left. Files of other names,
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
        if (!files::isTemporaryName(entry->d_name, place.base, posix::uniqueLength, posix::uniqueLetters))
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
Lock lockForWriting(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int slice = 0; slice < lockWaitSlices; ++slice) {
        if (::fcntl(fd, F_SETLK, &lock) == 0)
            return Lock::taken;
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP)
            return Lock::taken;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return Lock::failed;
        if (takeEndingRequest() != 0 || !posix::waitUnlessRequested(lockWaitSlice))
            return Lock::failed;
    }
    return Lock::heldByAnother;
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

// Whether errno says that a folder lets no file be made or named there.
bool refusedByTheFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The primitives of a save on POSIX systems. The file saved to is open
// through the directory of its name, as given, and every temporary file is
// open through its own directory; a named temporary file is in the removal
// slot, where the ending signals find it, from the moment its name is on the
// disk until it is renamed or removed.
class PosixSaveSystem final : public SaveSystem {
public:
    PosixSaveSystem() = default;
    ~PosixSaveSystem() override
    {
        for (File file = 1; file <= temporaries; ++file)
            if (slot(file).inUse)
                close(file);
    }

    Found open(std::string_view name) override
    {
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos)
            place.shownDirectory = std::string(name.substr(0, slash == 0 ? 1 : slash));
        place.base = std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
        if (place.base.empty())
            return Found::refused;
        directory.reset(openDirectory(place.shownDirectory.empty() ? "." : place.shownDirectory));
        if (!directory.valid())
            return Found::refused;
        place.directory = directory.get();
        place.keepsEveryName = keepsEveryName(place.directory);
        removeStaleTemporaries(place);

        target.reset(::openat(place.directory, place.base.c_str(), writeFlags | O_NOFOLLOW));
        if (!target.valid()) {
            if (errno == ENOENT)
                return Found::nothing;
            // The name is a symbolic link (EMLINK on some BSDs): the kernel
            // follows it, or refuses to, as it does for every program.
            if (errno != ELOOP && errno != EMLINK)
                return Found::refused;
            throughLink = true;
            target.reset(::openat(place.directory, place.base.c_str(), writeFlags));
            if (!target.valid())
                return errno == ENOENT ? Found::danglingLink : Found::refused;
        }
        if (::fstat(target.get(), &existing) != 0 || S_ISDIR(existing.st_mode))
            return Found::refused;
        fileThere = true;
        if (!S_ISREG(existing.st_mode)) {
            brokenPipeIgnored.emplace();
            return Found::stream;
        }
        return throughLink || existing.st_nlink > 1 ? Found::writtenInPlace : Found::replaceable;
    }

    [[nodiscard]] std::string baseName() const override { return place.base; }
    [[nodiscard]] bool folderKeepsEveryName() const override { return place.keepsEveryName; }

    bool createTheFile() override
    {
        // Where a link leads, the kernel follows it; under the name, only a
        // new file.
        target.reset(::openat(place.directory, place.base.c_str(),
                              throughLink ? writeFlags | O_CREAT
                                          : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              0666));
        return target.valid();
    }

    Made makeTemporary(Folder folder, Purpose purpose, const std::string& name, File& made) override
    {
        File file = 1;
        while (file <= temporaries && slot(file).inUse)
            ++file;
        if (file > temporaries || !enter(slot(file), folder, purpose))
            return Made::failed;
        Temporary& temporary = slot(file);
        temporary.file.reset(openUnnamedFile(temporary.place.directory));
        if (!temporary.file.valid() && errno == EOPNOTSUPP && name.empty()) {
            temporary.ownDirectory.reset();
            return Made::unsupported;
        }
        if (!temporary.file.valid() && errno == EOPNOTSUPP) {
            const SignalsHeld held;
            temporary.file.reset(::openat(temporary.place.directory, name.c_str(),
                                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
            if (temporary.file.valid()) {
                temporary.name = name;
                temporary.entry = removalSlot.arm(held, temporary.place.directory, name);
            }
        }
        if (!temporary.file.valid()) {
            const int error = errno;
            temporary.ownDirectory.reset();
            return error == EEXIST ? Made::taken : refusedByTheFolder(error) ? Made::refused : Made::failed;
        }
        holdLock(temporary.file.get());
        ::fchmod(temporary.file.get(), 0600);
        temporary.inUse = true;
        made = file;
        return temporary.name.empty() ? Made::unnamed : Made::named;
    }

    Made giveName(File file, const std::string& name, Naming naming) override
    {
        Temporary& temporary = slot(file);
        {
            const SignalsHeld held;
            const bool given = temporary.name.empty()
                                   ? linkUnnamedFile(temporary.file.get(), temporary.place.directory, name)
                                   : renameWithoutReplacing(temporary.place.directory, temporary.name, name);
            if (!given) {
                // A sticky directory lets no one but the owner replace a
                // file, and a file mounted in place cannot be replaced.
                const int error = errno;
                return error == EEXIST                                       ? Made::taken
                       : error == EPERM || error == EACCES || error == EBUSY ? Made::refused
                                                                             : Made::failed;
            }
            disarm(held, temporary);
            temporary.name = name;
            if (naming == Naming::temporary)
                temporary.entry = removalSlot.arm(held, temporary.place.directory, name);
        }
        if (naming == Naming::final)
            syncDirectory(temporary.place.directory);
        return Made::named;
    }

    void removeName(File file) override
    {
        Temporary& temporary = slot(file);
        if (temporary.name.empty())
            return;
        const SignalsHeld held;
        ::unlinkat(temporary.place.directory, temporary.name.c_str(), 0);
        disarm(held, temporary);
        temporary.name.clear();
    }

    void close(File file) override
    {
        Temporary& temporary = slot(file);
        {
            const SignalsHeld held;
            disarm(held, temporary);
        }
        temporary.name.clear();
        temporary.file.reset();
        temporary.ownDirectory.reset();
        temporary.inUse = false;
    }

    bool write(File file, std::string_view block) override { return writeAll(descriptor(file), block); }

    bool sync(File file) override
    {
        if (file == theFile)
            return syncStream(target.get()) && target.close();
        const int fd = descriptor(file);
        return ::fsync(fd) == 0 && closesCleanly(fd);
    }

    bool carryFlagsOver(File file) override { return takeInodeFlags(target.get(), descriptor(file)); }

    bool carryAccessOver(File file) override
    {
        if (fileThere)
            return takeOwnerModeAndAttributes(target.get(), descriptor(file), existing);
        return ::fchmod(descriptor(file), modeForNewFile()) == 0;
    }

    Placed replace(File file) override
    {
        Temporary& temporary = slot(file);
        {
            const SignalsHeld held;
            if (::renameat(temporary.place.directory, temporary.name.c_str(), place.directory, place.base.c_str()) != 0)
                return errno == EPERM || errno == EACCES || errno == EBUSY ? Placed::refused : Placed::failed;
            disarm(held, temporary);
            temporary.name.clear();
        }
        syncDirectory(place.directory);
        return Placed::done;
    }

    Lock lockForWritingOver() override
    {
        clearNonBlocking(target.get());
        const Lock lock = lockForWriting(target.get());
        if (lock != Lock::taken)
            return lock;
        reading.reset(openForReading(place, target.get()));
        return reading.valid() ? Lock::taken : Lock::failed;
    }

    bool size(File file, std::uint64_t& bytes) override
    {
        struct stat status {};
        if (::fstat(descriptor(file), &status) != 0)
            return false;
        bytes = static_cast<std::uint64_t>(status.st_size);
        return true;
    }

    bool reserve(std::uint64_t bytes) override { return platform::reserve(target.get(), static_cast<off_t>(bytes)); }

    bool copy(File from, File to) override
    {
        return copyOver(from == theFile ? reading.get() : descriptor(from), descriptor(to));
    }

    [[nodiscard]] std::string shownPath(File file) const override
    {
        if (file == theFile)
            return place.shown(place.base);
        const Temporary& temporary = temporaryAt(file);
        return temporary.place.shown(temporary.name);
    }

    std::string uniquePart() override { return randomPart(); }

    void tell(const std::string& message) override { writeError(message); }

private:
    static constexpr int writeFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The new text and the copy of the old text of a file written over.
    static constexpr File temporaries = 2;

    struct Temporary {
        Descriptor ownDirectory;  // a directory other than the file's, open while the file is
        Place place;              // its directory, and how it is shown
        Descriptor file;
        std::string name;  // empty while it has none
        int entry = -1;    // in the removal slot
        bool inUse = false;
    };

    Temporary& slot(File file) { return slots[file - 1]; }
    [[nodiscard]] const Temporary& temporaryAt(File file) const { return slots[file - 1]; }
    int descriptor(File file) { return file == theFile ? target.get() : slot(file).file.get(); }

    // The directory of folder for a temporary file; false with errno where
    // there is none.
    bool enter(Temporary& temporary, Folder folder, Purpose purpose) const
    {
        temporary.place = Place{};
        switch (folder) {
        case Folder::ofTheFile:
            temporary.place.directory = place.directory;
            temporary.place.shownDirectory = place.shownDirectory;
            return true;
        case Folder::current:
            temporary.place.directory = AT_FDCWD;
            return true;
        case Folder::temporary: {
            const char* chosen = std::getenv("TMPDIR");
            return enterDirectory(temporary, chosen != nullptr && *chosen == '/' ? chosen : "/tmp");
        }
        case Folder::home: {
            // The rescue copy takes the home directory as it is set; a copy
            // of a text only one named from the root.
            const char* home = std::getenv("HOME");
            if (home == nullptr || *home == '\0' || (purpose != Purpose::rescue && *home != '/')) {
                errno = ENOENT;
                return false;
            }
            return enterDirectory(temporary, home);
        }
        }
        return false;
    }

    static bool enterDirectory(Temporary& temporary, const char* path)
    {
        temporary.ownDirectory.reset(openDirectory(path));
        temporary.place.directory = temporary.ownDirectory.get();
        temporary.place.shownDirectory = path;
        return temporary.ownDirectory.valid();
    }

    static void disarm(const SignalsHeld& held, Temporary& temporary)
    {
        removalSlot.disarm(held, temporary.entry);
        temporary.entry = -1;
    }

    Place place;
    Descriptor directory;
    Descriptor target;
    Descriptor reading;
    struct stat existing {};
    bool fileThere = false;
    bool throughLink = false;
    std::optional<BrokenPipeIgnored> brokenPipeIgnored;
    Temporary slots[temporaries];
};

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
            if (takeEndingRequest() != 0)
                return FileResult::cannotRead;
            const ssize_t got = ::read(file.get(), block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writerSeen = true;
                if (!posix::waitUntilReady(file.get(), POLLIN))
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
    PosixSaveSystem system;
    return files::saveFile(system, fileName, source);
}

std::string saveRescueFile(std::string_view baseName, const TextSource& source)
{
    PosixSaveSystem system;
    return files::keepRescueCopy(system, baseName, source);
}

}  // namespace platform
