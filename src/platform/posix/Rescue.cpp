// The rescue copy on POSIX systems as the handler of a crash signal makes
// it, with the heap perhaps damaged or its lock held: by async-signal-safe
// calls alone and without taking memory, names built in fixed buffers on the
// stack and the text going out through the source's own block. The endings
// the dialogue sees (a hang-up, a request to end, a failed output) make it
// through the save policy instead (files::keepRescueCopy), to the same rules:
//
// The copy is written complete and synced first, unnamed (O_TMPFILE, named
// later through /proc/self/fd) or under a hidden temporary name
// (.BASE.RANDOM.tmp, which the ending signals remove), and only then given
// the rescue name or the first free numbered one, never replacing a file
// that is there, a link included.

#include "platform/Files.h"
#include "platform/posix/RemovalSlot.h"
#include "platform/posix/UniquePart.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int nameAttempts = 1000;  // as for every name a save claims

// Searched, never read.
#ifdef O_PATH
constexpr int directoryAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int directoryAccess = O_SEARCH;
#else
constexpr int directoryAccess = O_RDONLY;
#endif

// Text in a buffer of its own, cut where it is full (then fits() is false).
template <std::size_t capacity>
class FixedText {
public:
    FixedText& operator<<(std::string_view text)
    {
        for (const char c : text) {
            if (used + 1 >= capacity) {
                complete = false;
                break;
            }
            data[used++] = c;
        }
        data[used] = '\0';
        return *this;
    }
    FixedText& operator<<(unsigned long number)
    {
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (count > 0) {
            const char digit[1] = {digits[--count]};
            *this << std::string_view(digit, 1);
        }
        return *this;
    }
    void clear()
    {
        used = 0;
        data[0] = '\0';
        complete = true;
    }
    [[nodiscard]] const char* c_str() const { return data; }
    [[nodiscard]] std::string_view view() const { return {data, used}; }
    [[nodiscard]] bool fits() const { return complete; }

private:
    char data[capacity] = {};
    std::size_t used = 0;
    bool complete = true;
};

using Name = FixedText<256>;

// The unique part of a hidden name, as a save's.
void appendRandom(Name& name)
{
    char part[posix::uniqueLength];
    posix::fillUniquePart(part);
    name << std::string_view(part, sizeof part);
}

bool writeAll(int fd, std::string_view data)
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

// The copy being made in one directory, removed unless it took its name.
class Copy {
public:
    explicit Copy(int directory) : directory(directory) {}
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    ~Copy()
    {
        removeHiddenName();
        if (fd >= 0)
            ::close(fd);
    }

    // Unnamed where the system makes such files and /proc can name them,
    // else under a new hidden name, which the ending signals remove; of
    // mode 0600 and locked, as a save's temporary files are.
    bool create(std::string_view baseName)
    {
#ifdef O_TMPFILE
        if (::access("/proc/self/fd", X_OK) == 0) {
            fd = ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
#endif
        for (int attempt = 0; fd < 0 && attempt < nameAttempts; ++attempt) {
            hidden.clear();
            hidden << "." << baseName << ".";
            appendRandom(hidden);
            hidden << ".tmp";
            if (!hidden.fits())
                return false;
            const SignalsHeld held;
            fd = ::openat(directory, hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                          0600);
            if (fd >= 0)
                entry = removalSlot.arm(held, directory, hidden.view());
            else if (errno != EEXIST)
                return false;
        }
        if (fd < 0)
            return false;
        ::flock(fd, LOCK_EX | LOCK_NB);
        return ::fchmod(fd, 0600) == 0;
    }

    // The whole text of source, synced; a fault that closing reports (as
    // some network file systems give only then) fails it too.
    [[nodiscard]] bool write(const TextSource& source) const
    {
        // Small enough for std::function to hold without taking memory.
        const int to = fd;
        if (!source([to](std::string_view block) { return writeAll(to, block); }) || ::fsync(fd) != 0)
            return false;
        const int copy = ::dup(fd);
        return copy >= 0 && ::close(copy) == 0;
    }

    // The first free one of baseName, baseName.1, baseName.2, …, never over
    // a file that is there; false with errno.
    bool takeFreeName(std::string_view baseName, Name& given)
    {
        for (unsigned long number = 0; number < nameAttempts; ++number) {
            given.clear();
            given << baseName;
            if (number > 0)
                given << "." << number;
            if (!given.fits()) {
                errno = ENAMETOOLONG;
                return false;
            }
            if (link(given)) {
                removeHiddenName();
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        errno = EEXIST;
        return false;
    }

private:
    bool link(const Name& name)
    {
        if (hidden.view().empty()) {
            FixedText<64> self;
            self << "/proc/self/fd/" << static_cast<unsigned long>(fd);
            return ::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        if (::linkat(directory, hidden.c_str(), directory, name.c_str(), 0) == 0)
            return true;
        if (errno != EPERM && errno != EOPNOTSUPP)
            return false;
            // A file system without hard links may still rename without
            // replacing.
#ifdef RENAME_NOREPLACE
        const SignalsHeld held;
        if (::renameat2(directory, hidden.c_str(), directory, name.c_str(), RENAME_NOREPLACE) != 0)
            return false;
        removalSlot.disarm(held, entry);
        entry = -1;
        hidden.clear();
        return true;
#else
        return false;
#endif
    }

    void removeHiddenName()
    {
        if (hidden.view().empty())
            return;
        const SignalsHeld held;
        ::unlinkat(directory, hidden.c_str(), 0);
        removalSlot.disarm(held, entry);
        entry = -1;
        hidden.clear();
    }

    int directory;
    int fd = -1;
    Name hidden;     // empty while the file has no name
    int entry = -1;  // in the removal slot
};

void syncDirectory(int directory)
{
    const int readable = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        ::fsync(readable);
        ::close(readable);
    }
}

bool rescueIn(int directory, std::string_view baseName, const TextSource& source, Name& given)
{
    Copy copy(directory);
    if (!copy.create(baseName) || !copy.write(source) || !copy.takeFreeName(baseName, given))
        return false;
    syncDirectory(directory);
    return true;
}

}  // namespace

bool saveRescueFileNow(std::string_view baseName, const TextSource& source, char* path, std::size_t pathSize)
{
    Name given;
    FixedText<4096> shown;
    if (rescueIn(AT_FDCWD, baseName, source, given)) {
        shown << given.view();
    } else {
        // getenv reads the environment as it is: it takes no memory.
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            return false;
        const int directory = ::open(home, directoryAccess | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0)
            return false;
        const bool kept = rescueIn(directory, baseName, source, given);
        ::close(directory);
        if (!kept)
            return false;
        const std::string_view homeName(home);
        shown << homeName << (homeName.ends_with('/') ? "" : "/") << given.view();
    }
    if (pathSize > 0) {
        const std::string_view text = shown.view().substr(0, pathSize - 1);
        text.copy(path, text.size());
        path[text.size()] = '\0';
    }
    return true;
}

}  // namespace platform
