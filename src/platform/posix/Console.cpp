// The console on POSIX systems: keys from the controlling terminal
// (/dev/tty), or from standard input where /dev/tty cannot be opened but
// standard input is a terminal; the terminal's settings; and the signals.
//
// The signals come in three kinds:
// - Requests to end (SIGHUP, SIGTERM, SIGPIPE) are held back except while
//   the program waits for a key, for input or for room for output, and
//   while it writes output: a write can block however ready the descriptor
//   was (a pipe that nobody reads), so the handler jumps out of it. Where a
//   request arrives, the reads give up and the program keeps its lines and
//   then ends by the signal.
// - Every other signal whose default action ends the process puts the
//   terminal back, then ends it by the same signal.
// - Job control: SIGTSTP gives the terminal back before the stop and key
//   mode comes back after it, or at once when the system throws the stop
//   away; SIGCONT brings key mode back after a stop the program could not
//   see (SIGSTOP).
// No handler interrupts another, and the job-control signals are held back
// while the settings or the flags their handlers read change.
#include "platform/Console.h"
#include "platform/posix/RemovalSlot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int endingRequests[] = {SIGHUP, SIGTERM, SIGPIPE};

// Those whose default action ends the process, but for SIGKILL, which
// cannot be caught, and SIGXFSZ, which is ignored so that a write past the
// file size limit fails instead.
constexpr int fatalSignals[] = {
    SIGINT,    SIGQUIT, SIGABRT, SIGALRM, SIGBUS,  SIGFPE,    SIGILL,  SIGSEGV,
    SIGSYS,    SIGTRAP, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
// Beyond POSIX, where the system has them.
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Shared with the signal handlers, hence file-level statics of plain types.
int keyFd = -1;
bool started = false;
Ending firstEnding = Ending::noTerminal;  // before startConsole: no console
termios keyModeSaved{};
volatile sig_atomic_t inKeyMode = 0;
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t escapeArmed = 0;
sigjmp_buf escape;
sigset_t heldMask;        // the usual mask: the ending requests held back
sigset_t waitMask;        // during a call that may block: requests let in
sigset_t handledSignals;  // all of the above: blocked while a handler runs
sigset_t jobControl;      // SIGTSTP and SIGCONT

void noteEnding(Ending ending)
{
    if (firstEnding == Ending::none)
        firstEnding = ending;
}

termios keyModeFrom(const termios& settings)
{
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// For the handlers: the settings found, or key mode, while a key is awaited.
void restoreTerminal()
{
    if (inKeyMode != 0) {
        std::atomic_signal_fence(std::memory_order_acquire);
        ::tcsetattr(keyFd, TCSANOW, &keyModeSaved);
    }
}

void applyKeyMode()
{
    if (inKeyMode != 0) {
        std::atomic_signal_fence(std::memory_order_acquire);
        const termios raw = keyModeFrom(keyModeSaved);
        ::tcsetattr(keyFd, TCSANOW, &raw);
    }
}

void installHandler(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handledSignals;
    action.sa_flags = flags;
    ::sigaction(signalNumber, &action, nullptr);
}

// A signal ignored when the program was started (nohup, a background job of
// a shell without job control) stays ignored.
void installUnlessIgnored(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction found {};
    if (::sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN)
        return;
    installHandler(signalNumber, handler, flags);
}

void blockOnly(int how, int signalNumber)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(how, &only, nullptr);
}

// Delivers signalNumber with its default action, at once.
void raiseWithDefault(int signalNumber)
{
    installHandler(signalNumber, SIG_DFL, 0);
    blockOnly(SIG_UNBLOCK, signalNumber);
    ::raise(signalNumber);
}

void onFatalSignal(int signalNumber)
{
    removalSlot.removeArmedFiles();  // a save's temporary files
    restoreTerminal();
    raiseWithDefault(signalNumber);
}

void onEndingRequest(int signalNumber)
{
    if (terminationSignal == 0)
        terminationSignal = signalNumber;
    if (escapeArmed != 0) {
        escapeArmed = 0;
        siglongjmp(escape, 1);
    }
}

// Continued after a stop the program did not see (SIGSTOP): the shell may
// have put its own settings on the terminal meanwhile.
void onContinue(int /*signalNumber*/)
{
    const int savedErrno = errno;
    applyKeyMode();
    errno = savedErrno;
}

void onStop(int /*signalNumber*/)
{
    const int savedErrno = errno;
    restoreTerminal();
    // Stops here, unless the system throws the stop away: it does in an
    // orphaned process group, as when the program leads its own session.
    raiseWithDefault(SIGTSTP);
    blockOnly(SIG_BLOCK, SIGTSTP);
    installHandler(SIGTSTP, onStop, SA_RESTART);
    // Continued, or never stopped: the key wait goes on in key mode.
    applyKeyMode();
    errno = savedErrno;
}

// Waits until descriptor can be read (or written), with the ending requests
// let in; false once one has arrived. Where the descriptor is ready as a
// request arrives, the request waits for the next wait, so that a key or a
// block of input that came first is taken.
bool waitUntilReady(int descriptor, bool forWriting)
{
    for (;;) {
        if (terminationSignal != 0)
            return false;
        fd_set descriptors;
        FD_ZERO(&descriptors);
        FD_SET(descriptor, &descriptors);
        const int ready = ::pselect(descriptor + 1, forWriting ? nullptr : &descriptors,
                                    forWriting ? &descriptors : nullptr, nullptr, nullptr, &waitMask);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // let the read or write itself report the fault
    }
}

// Makes one write, which may block however ready the descriptor was (a
// write larger than the room left in a pipe), with the ending requests let
// in. False when one has arrived before or during the write: its handler
// jumped out of it, and how much was written no longer matters.
template <typename Call>
bool callWithRequestsLetIn(const Call& call)
{
    if (terminationSignal != 0)
        return false;
    if (sigsetjmp(escape, 1) != 0)  // puts heldMask back after the jump
        return false;
    escapeArmed = 1;
    ::sigprocmask(SIG_SETMASK, &waitMask, nullptr);
    call();
    ::sigprocmask(SIG_SETMASK, &heldMask, nullptr);
    escapeArmed = 0;
    return true;
}

// Holds the job-control signals back for the lifetime of the object.
class JobControlHeld {
public:
    JobControlHeld() { ::sigprocmask(SIG_BLOCK, &jobControl, &before); }
    JobControlHeld(const JobControlHeld&) = delete;
    JobControlHeld& operator=(const JobControlHeld&) = delete;
    ~JobControlHeld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

private:
    sigset_t before{};
};

// Puts the terminal in key mode for the lifetime of the object and back
// exactly as it was found afterwards. SIGTTOU is not held back: a program
// in the background is stopped before it changes the settings.
class KeyMode {
public:
    explicit KeyMode(int keyDescriptorToUse) : descriptor(keyDescriptorToUse)
    {
        const JobControlHeld held;
        termios found{};
        if (::tcgetattr(descriptor, &found) != 0)
            return;
        keyModeSaved = found;
        // The handlers read the settings only once they see the flag.
        std::atomic_signal_fence(std::memory_order_release);
        inKeyMode = 1;
        active = true;
        const termios raw = keyModeFrom(found);
        ::tcsetattr(descriptor, TCSANOW, &raw);
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode()
    {
        if (!active)
            return;
        const JobControlHeld held;
        ::tcsetattr(descriptor, TCSANOW, &keyModeSaved);
        inKeyMode = 0;
    }

private:
    int descriptor;
    bool active = false;
};

}  // namespace

void startConsole()
{
    keyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keyFd < 0 && ::isatty(STDIN_FILENO) != 0)
        keyFd = STDIN_FILENO;
    firstEnding = keyFd >= 0 ? Ending::none : Ending::noTerminal;

    sigset_t requests;
    sigemptyset(&requests);
    for (const int request : endingRequests)
        sigaddset(&requests, request);
    sigemptyset(&jobControl);
    sigaddset(&jobControl, SIGTSTP);
    sigaddset(&jobControl, SIGCONT);
    handledSignals = requests;
    sigaddset(&handledSignals, SIGTSTP);
    sigaddset(&handledSignals, SIGCONT);
    for (const int fatal : fatalSignals)
        sigaddset(&handledSignals, fatal);
#ifdef SIGRTMIN
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        sigaddset(&handledSignals, realTime);
#endif

    // The requests are held back from here on, so that no wait can miss one.
    ::sigprocmask(SIG_BLOCK, &requests, &waitMask);
    heldMask = waitMask;
    for (const int request : endingRequests) {
        sigaddset(&heldMask, request);
        sigdelset(&waitMask, request);
    }
    started = true;

    for (const int request : endingRequests)
        installUnlessIgnored(request, onEndingRequest, 0);
    for (const int fatal : fatalSignals)
        installUnlessIgnored(fatal, onFatalSignal, SA_RESTART);
#ifdef SIGRTMIN
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        installUnlessIgnored(realTime, onFatalSignal, SA_RESTART);
#endif
    installUnlessIgnored(SIGTSTP, onStop, SA_RESTART);
    installHandler(SIGCONT, onContinue, SA_RESTART);
    // A file size limit then fails the write (EFBIG) instead of ending the program.
    installHandler(SIGXFSZ, SIG_IGN, 0);
}

Ending ending() { return pendingTermination() != 0 ? Ending::signal : firstEnding; }

int readKeyCode()
{
    if (ending() != Ending::none)
        return -1;
    const KeyMode keyMode(keyFd);
    for (;;) {
        if (!waitUntilReady(keyFd, false))
            return -1;
        unsigned char code = 0;
        const ssize_t got = ::read(keyFd, &code, 1);
        if (got == 1)
            return code;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        noteEnding(Ending::terminalLost);
        return -1;
    }
}

std::size_t readInput(char* buffer, std::size_t size)
{
    for (;;) {
        if (firstEnding == Ending::outputLost || !waitUntilReady(STDIN_FILENO, false))
            return 0;
        const ssize_t got = ::read(STDIN_FILENO, buffer, size);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;  // end of input, or an error taken as such
    }
}

bool writeOutput(std::string_view text)
{
    while (!text.empty()) {
        if (firstEnding == Ending::outputLost)
            return false;
        ssize_t written = 0;
        int error = 0;
        const auto writeBlock = [&] {
            written = ::write(STDOUT_FILENO, text.data(), text.size());
            error = errno;
        };
        if (!callWithRequestsLetIn(writeBlock))
            return false;
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && error == EINTR)
            continue;
        if (written < 0 && error == EAGAIN) {
            if (!waitUntilReady(STDOUT_FILENO, true))
                return false;
            continue;
        }
        // A full disk, a closed descriptor, a pipe without a reader where
        // SIGPIPE is ignored: the dialogue cannot be shown any more.
        noteEnding(Ending::outputLost);
        return false;
    }
    return true;
}

void writeError(std::string_view text)
{
    // Standard error may be the pipe that standard output has filled and
    // that nobody reads: the message is given up rather than keep the
    // program from ending. Pieces of the least PIPE_BUF fit where there is
    // room at all.
    constexpr std::size_t piece = _POSIX_PIPE_BUF;
    while (!text.empty()) {
        fd_set descriptors;
        FD_ZERO(&descriptors);
        FD_SET(STDERR_FILENO, &descriptors);
        timeval patience{1, 0};
        const int ready = ::select(STDERR_FILENO + 1, nullptr, &descriptors, nullptr, &patience);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return;
        const ssize_t written = ::write(STDERR_FILENO, text.data(), std::min(text.size(), piece));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

int pendingTermination()
{
    // A request held back since the last wait (the terminal failed a read
    // before its SIGHUP was let in, say) is taken now.
    if (started && terminationSignal == 0) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (const int request : endingRequests) {
            if (sigismember(&pending, request) == 1) {
                ::sigprocmask(SIG_SETMASK, &waitMask, nullptr);
                ::sigprocmask(SIG_SETMASK, &heldMask, nullptr);
                break;
            }
        }
    }
    return terminationSignal;
}

void endBySignal(int signalNumber)
{
    ::sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
    restoreTerminal();
    inKeyMode = 0;
    raiseWithDefault(signalNumber);
    ::_exit(128 + signalNumber);
}

}  // namespace platform
