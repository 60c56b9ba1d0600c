// The signals on POSIX systems: their tables, their handlers, the masks,
// and the one way the console and the files wait, woken by a request to
// end. Internal to the POSIX platform.
//
// The signals come in three kinds:
// - Requests to end: SIGHUP, SIGTERM, SIGPIPE, Ctrl-C (SIGINT), SIGQUIT
//   (Ctrl-Backslash) and every other catchable signal whose default action
//   ends the process but for the crash signals. They are held back except
//   while the program waits, and every wait is one ppoll that lets them in
//   as it starts (waitUntilReady, waitUnlessRequested, and the stop of
//   stopAsTheTerminalWould): no call is made that could block with them
//   held back, so none is ever left by a jump. Where a request arrives, the
//   waits give up and the program keeps its lines and then ends by the
//   signal; one that comes during a save waits for it.
// - The crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
//   SIGSYS), which may come at any instant, with memory or the program's
//   state damaged: the handler removes a save's temporary files, makes the
//   rescue copy once, from async-signal-safe calls that take no memory,
//   puts the terminal back and ends the process by the same signal, however
//   far the rescue came. A crash in the rescue itself ends it at once.
// - Job control and SIGWINCH: a stop puts the terminal's settings back for
//   as long as it lasts (TerminalSettings.h), and a stop or a change of the
//   window's size has the line edited drawn again.
// No handler interrupts another (but a crash that of a crash), and the
// job-control signals are held back (JobControlHeld) while the settings or
// the flags their handlers read change.
#pragma once

#include <chrono>
#include <csignal>
#include <termios.h>

namespace platform::posix {

// Everything the signal handlers read or write, in one place: what is
// written outside a handler is written with the handlers that read it held
// back (the job-control signals by JobControlHeld, the requests by the mask
// outside the waits), and the flags are of sig_atomic_t.
struct HandlerShared {
    // The terminal's settings (TerminalSettings.cpp), which a stop, a
    // continuation, a crash and the end put back or on again.
    int settingsTerminal = -1;              // the terminal whose settings are changed: the keys' or standard input's
    termios settingsFound{};                // what it had, while ours are on
    termios settingsOurs{};                 // ours: key mode, or the line editor's
    volatile sig_atomic_t oursWanted = 0;   // a key or an edited line is awaited
    volatile sig_atomic_t oursOn = 0;       // ours are on: settingsFound holds the settings found
    int pasteTerminal = -1;                 // where bracketed paste is announced
    volatile sig_atomic_t pasteWanted = 0;  // with ours, bracketed paste
    volatile sig_atomic_t pasteOn = 0;      // the terminal has it
    // The requests to end.
    volatile sig_atomic_t request = 0;  // the first request taken, else 0
    // What has the line edited drawn again (takeRedrawNotices).
    volatile sig_atomic_t stoppedWhileWanted = 0;  // a stop came while ours were wanted
    volatile sig_atomic_t windowResized = 0;
    // A crash.
    void (*volatile crashRescue)() = nullptr;  // keepOnCrash's
    volatile sig_atomic_t crashSignal = 0;     // the first crash signal taken
};
extern HandlerShared handlerShared;

// Builds the masks, holds the requests back from now on (so that no wait
// can miss one) and installs the handlers; a signal ignored when the
// program was started stays ignored. SIGXFSZ is ignored: a write past the
// file size limit fails (EFBIG) instead of ending the program.
void startSignals();

// The one way to wait: until descriptor is ready for events (POLLIN,
// POLLOUT), with the requests let in; false once one has come. Where the
// descriptor is ready as a request arrives, the request waits for the next
// wait, so that a key or a block of input that came first is taken. With
// untilRedraw, the wait also ends (true) after a stop or a change of the
// window's size (see takeRedrawNotices).
bool waitUntilReady(int descriptor, short events, bool untilRedraw = false);

// Waits for duration, with the requests let in; false once one has come.
bool waitUnlessRequested(std::chrono::milliseconds duration);

// How a stop of stopAsTheTerminalWould ended.
enum class StopEnd {
    continued,  // the program was stopped, and is continued now
    wentOn,     // nothing stopped it: see below
    request,    // a request to end came
};

// Stops the program's process group by signalNumber (SIGTTIN or SIGTTOU),
// as the terminal does to a read or a change of its settings from the
// background, and waits until the program is continued, with the requests
// let in. The signal is sent held back and let in by the wait itself, so
// that no request can fall between the two. Where the terminal would not
// stop the program (the signal ignored or held back) or the system throws
// the stop away (an orphaned process group), it goes on at once: the
// terminal then allows the call or fails it with EIO.
StopEnd stopAsTheTerminalWould(int signalNumber);

// The request taken, else 0; a request held back since the last wait (the
// terminal failed a read before its SIGHUP was let in, say) is let in and
// taken first.
int takeHeldRequest();

// Holds Ctrl-Z back once the program is in the foreground of terminal: in
// the background it waits, stopped by SIGTTOU, until continued there, with
// the requests let in; false once one has come. Where that signal does not
// stop it (ignored or held back, an orphaned group), it goes on at once.
bool holdStopsInTheForegroundOf(int terminal);

// Holds the job-control signals (SIGTSTP, SIGCONT, SIGTTOU) back for the
// lifetime of the object.
class JobControlHeld {
public:
    JobControlHeld();
    JobControlHeld(const JobControlHeld&) = delete;
    JobControlHeld& operator=(const JobControlHeld&) = delete;
    ~JobControlHeld();

private:
    sigset_t before{};
};

// Holds every signal the program handles back from here on: the end.
void holdEverySignal();

// Delivers signalNumber with its default action, at once.
void raiseWithDefault(int signalNumber);

}  // namespace platform::posix
