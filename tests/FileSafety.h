// What the file safety and memory tests share: two users without rights,
// files and directories made with a mode and an owner, and limits set on the
// running program as a shell's `ulimit` would have set them. The access
// lists, the extended attributes and the limits are Linux's own (libacl,
// prlimit and /proc/PID): that part is there on Linux alone.
#pragma once

#include "PtySession.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

namespace safety {

namespace fs = std::filesystem;

// Two users with no other rights, for the cases where permissions and the
// kernel's rules on links must hold the program back.
constexpr uid_t userA = 65534;
constexpr uid_t userB = 65533;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// A user whom permissions hold back: the one running the tests, unless that
// is root, whom they do not hold back; then user A (empty: the tests' own).
inline std::optional<uid_t> ordinaryUser() { return runningAsRoot() ? std::optional<uid_t>(userA) : std::nullopt; }

// True when the program can be run as user; else why not.
inline bool canRunAs(uid_t user, std::string& why)
{
    if (!runningAsRoot()) {
        why = "only root can run the program as another user";
        return false;
    }
    if (!userCanRunProgram(user)) {
        why = "user " + std::to_string(user) + " cannot run " + PtySession::binary();
        return false;
    }
    return true;
}

// Gives path this mode and, when given, this owner (the link itself, for a
// link).
inline void settle(const fs::path& path, mode_t mode, std::optional<uid_t> owner = {})
{
    if (owner && ::lchown(path.c_str(), *owner, *owner) != 0)
        throw std::runtime_error("chown " + path.string() + ": " + std::strerror(errno));
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path.string() + ": " + std::strerror(errno));
}

// A file holding content, with this mode and owner.
inline void writeOwned(const fs::path& path, std::string_view content, mode_t mode = 0644,
                       std::optional<uid_t> owner = {})
{
    testsupport::writeFile(path, content);
    settle(path, mode, owner);
}

inline void makeDirectory(const fs::path& path, mode_t mode = 0755, std::optional<uid_t> owner = {})
{
    if (::mkdir(path.c_str(), 0700) != 0)
        throw std::runtime_error("mkdir " + path.string() + ": " + std::strerror(errno));
    settle(path, mode, owner);
}

// What lstat says of path; for no such file, a mode that is neither a
// regular file nor a link.
inline struct stat statusOf(const fs::path& path)
{
    struct stat result {};
    if (::lstat(path.c_str(), &result) != 0)
        result.st_mode = 0;
    return result;
}

inline mode_t modeOf(const struct stat& status) { return status.st_mode & 07777; }

#ifdef __linux__
// The extended attributes of a file (its access list among them, as
// system.posix_acl_access): name and value.
using Attributes = std::map<std::string, std::string>;

inline Attributes attributesOf(const fs::path& path)
{
    Attributes found;
    std::string names(65536, '\0');
    const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size());
    names.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        const std::string name = names.substr(at, end - at);
        at = end == std::string::npos ? names.size() : end + 1;
        std::string value(65536, '\0');
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        found[name] = value;
    }
    return found;
}

// The file system of the test's files keeps no access lists or extended
// attributes.
struct AccessListsUnsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives the file the access list written as setfacl writes it (a directory
// its default list, with type ACL_TYPE_DEFAULT).
inline void setAccessList(const fs::path& path, const std::string& text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t list = ::acl_from_text(text.c_str());
    if (list == nullptr)
        throw std::runtime_error("not an access list: " + text);
    const int result = ::acl_set_file(path.c_str(), type, list);
    const int error = errno;
    ::acl_free(list);
    if (result != 0 && (error == ENOTSUP || error == EOPNOTSUPP))
        throw AccessListsUnsupported("the file system here keeps no access lists");
    if (result != 0)
        throw std::runtime_error("acl_set_file " + path.string() + ": " + std::strerror(error));
}

inline void setAttribute(const fs::path& path, const std::string& name, const std::string& value)
{
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0)
        return;
    if (errno == ENOTSUP || errno == EOPNOTSUPP)
        throw AccessListsUnsupported("the file system here keeps no extended attributes");
    throw std::runtime_error("setxattr " + path.string() + ": " + std::strerror(errno));
}

// The file system of the test's files keeps no inode flags (chattr).
struct InodeFlagsUnsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gets (FS_IOC_GETFLAGS) or sets (FS_IOC_SETFLAGS) the inode flags of a file
// or directory.
inline void inodeFlagsRequest(const fs::path& path, unsigned long request, int& flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool done = fd >= 0 && ::ioctl(fd, request, &flags) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!done && (error == ENOTTY || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL))
        throw InodeFlagsUnsupported("the file system here keeps no such inode flags");
    if (!done)
        throw std::runtime_error("inode flags of " + path.string() + ": " + std::strerror(error));
}

// The inode flags of a file or directory, as lsattr shows them.
inline int inodeFlagsOf(const fs::path& path)
{
    int flags = 0;
    inodeFlagsRequest(path, FS_IOC_GETFLAGS, flags);
    return flags;
}

// Sets flags on a file or directory, as chattr +FLAGS does, or clears them.
inline void changeInodeFlags(const fs::path& path, int flags, bool set = true)
{
    const int now = inodeFlagsOf(path);
    int wanted = set ? now | flags : now & ~flags;
    inodeFlagsRequest(path, FS_IOC_SETFLAGS, wanted);
}

// Sets a limit on the running program, as `ulimit` in the shell that
// started it would have; unlike SessionOptions::fileSizeLimit, the program's
// signal dispositions stay its own.
inline bool limitProgram(pid_t pid, int resource, rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0;
}

// The address space the program takes now, in bytes.
inline std::size_t addressSpaceOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Limits the address space of session's program to what it takes once
// started plus extra bytes, as `ulimit -v` would.
inline bool limitMemoryOnceStarted(PtySession& session, std::size_t extra)
{
    if (!session.waitForOutput("Your choice is: "))
        return false;
    const std::size_t now = addressSpaceOf(session.pid());
    return now != 0 && limitProgram(session.pid(), RLIMIT_AS, now + extra);
}

#endif  // __linux__

// Sanitizers keep the address space for themselves; a limit on it is then
// not the program's.
constexpr bool addressSpaceIsTheProgramsOwn()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

}  // namespace safety
