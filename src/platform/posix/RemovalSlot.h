// The named temporary files that a save has on the disk, kept where the
// handlers of the ending signals can remove them: a file named only to be
// renamed or copied a moment later must not be left behind by Ctrl-C.
//
// A slot is armed and disarmed only while every signal is held (the
// SignalsHeld the calls take), so that a handler never sees it half
// written; removeArmedFiles is async-signal-safe.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace platform {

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

class RemovalSlot {
public:
    // A save has at most two named temporary files at once: the new text
    // and the copy of the old text of a file written in place.
    static constexpr int entries = 2;

    // From now on an ending signal removes name in the directory open as
    // directory (which stays open meanwhile). The entry taken, or -1 when
    // none is free or the name does not fit, in which case the file is not
    // removed by the signals.
    int arm(const SignalsHeld& /*held*/, int directory, std::string_view name)
    {
        for (int at = 0; at < entries; ++at) {
            Entry& entry = slots[at];
            if (entry.armed == 0 && name.size() < sizeof entry.name) {
                std::memcpy(entry.name, name.data(), name.size());
                entry.name[name.size()] = '\0';
                entry.directory = directory;
                entry.armed = 1;
                return at;
            }
        }
        return -1;
    }

    void disarm(const SignalsHeld& /*held*/, int entry)
    {
        if (entry >= 0 && entry < entries)
            slots[entry].armed = 0;
    }

    // Called from the signal handlers that end the program.
    void removeArmedFiles()
    {
        const int savedErrno = errno;
        for (Entry& entry : slots) {
            if (entry.armed != 0) {
                entry.armed = 0;
                ::unlinkat(entry.directory, entry.name, 0);
            }
        }
        errno = savedErrno;
    }

private:
    struct Entry {
        int directory = -1;
        char name[256] = {};
        volatile sig_atomic_t armed = 0;
    };
    Entry slots[entries];
};

inline RemovalSlot removalSlot;

}  // namespace platform
