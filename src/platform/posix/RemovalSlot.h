// The one named temporary file that a save has on the disk at a time, kept
// where the handlers of the ending signals can remove it: a file named only
// to be renamed a moment later must not be left behind by Ctrl-C.
//
// Armed and disarmed by the file code; removeArmedFile is async-signal-safe.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace platform::removal {

inline int directory = -1;
inline char name[256];
inline volatile sig_atomic_t armed = 0;

// From now on an ending signal removes name in the directory open as
// directoryFd (which stays open meanwhile).
inline void arm(int directoryFd, std::string_view fileName)
{
    armed = 0;
    if (fileName.size() >= sizeof name)
        return;
    std::memcpy(name, fileName.data(), fileName.size());
    name[fileName.size()] = '\0';
    directory = directoryFd;
    armed = 1;
}

inline void disarm() { armed = 0; }

// Called from the signal handlers that end the program.
inline void removeArmedFile()
{
    if (armed != 0) {
        armed = 0;
        const int savedErrno = errno;
        ::unlinkat(directory, name, 0);
        errno = savedErrno;
    }
}

}  // namespace platform::removal
