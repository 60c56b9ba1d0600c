// The signals' tables, handlers and masks, and the waits (see Signals.h).
#include "platform/posix/Signals.h"
#include "platform/posix/RemovalSlot.h"
#include "platform/posix/Terminal.h"
#include "platform/posix/TerminalSettings.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace platform::posix {

HandlerShared handlerShared;

namespace {

// Those whose default action ends the process, but for SIGKILL, which
// cannot be caught, SIGXFSZ, which is ignored so that a write past the file
// size limit fails instead, and the crash signals; the real-time signals
// too (SignalMasks::requests), whose numbers are known only as the program
// runs.
constexpr int endingRequests[] = {
    SIGHUP,    SIGTERM, SIGPIPE, SIGINT, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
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

// What the system sends for a fault of the program itself (and what abort
// raises); sent by another program, they are taken the same way.
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Made once by startSignals, before any handler is installed; read alone
// after that, the handlers' own included.
struct SignalMasks {
    bool made = false;
    sigset_t requests{};    // every ending request, the real-time signals included
    sigset_t held{};        // the usual mask: the ending requests held back
    sigset_t waiting{};     // during a wait: requests let in
    sigset_t handled{};     // all the program handles: blocked while a handler runs
    sigset_t jobControl{};  // SIGTSTP, SIGCONT and SIGTTOU
    sigset_t redraw{};      // job control and SIGWINCH
};
SignalMasks masks;

// Ctrl-Z held back from the wait for the foreground until the line editor's
// settings are on: stopped there and continued in the background, that
// change would stop the program again (SIGTTOU) with the requests held back.
bool stopsHeld = false;

void installHandler(int signalNumber, void (*handler)(int), int flags, const sigset_t& mask = masks.handled)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    ::sigaction(signalNumber, &action, nullptr);
}

// A signal ignored when the program was started (nohup, a background job of
// a shell without job control) stays ignored.
void installUnlessIgnored(int signalNumber, void (*handler)(int), int flags, const sigset_t& mask = masks.handled)
{
    struct sigaction found {};
    if (::sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN)
        return;
    installHandler(signalNumber, handler, flags, mask);
}

void blockOnly(int how, int signalNumber)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(how, &only, nullptr);
}

// Taken with the ending requests and job control held back, but not the
// crash signals themselves: a crash during the rescue comes back here and
// ends the process by the first one.
void onCrashSignal(int signalNumber)
{
    if (handlerShared.crashSignal == 0) {
        handlerShared.crashSignal = signalNumber;
        removalSlot.removeArmedFiles();  // a save's temporary files
        if (handlerShared.crashRescue != nullptr)
            handlerShared.crashRescue();
    }
    restoreTerminal();
    raiseWithDefault(handlerShared.crashSignal);
}

void onEndingRequest(int signalNumber)
{
    if (handlerShared.request == 0)
        handlerShared.request = signalNumber;
}

// Continued after a stop the program did not see (SIGSTOP): the shell may
// have put its own settings on the terminal meanwhile.
void onContinue(int /*signalNumber*/)
{
    const int savedErrno = errno;
    applyOurSettings();
    errno = savedErrno;
}

void onResize(int /*signalNumber*/) { handlerShared.windowResized = 1; }

void onStop(int /*signalNumber*/)
{
    const int savedErrno = errno;
    restoreTerminal();
    // Stops here, unless the system throws the stop away: it does in an
    // orphaned process group, as when the program leads its own session.
    if (handlerShared.oursWanted != 0)
        handlerShared.stoppedWhileWanted = 1;
    raiseWithDefault(SIGTSTP);
    blockOnly(SIG_BLOCK, SIGTSTP);
    installHandler(SIGTSTP, onStop, SA_RESTART);
    // Continued, or never stopped: the key wait goes on in key mode.
    applyOurSettings();
    errno = savedErrno;
}

void holdStops()
{
    if (stopsHeld)
        return;
    sigset_t only;
    sigset_t before;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &only, &before);
    stopsHeld = sigismember(&before, SIGTSTP) == 0;
}

// The mask of a wait: before startSignals, the one in force.
const sigset_t* waitingMask() { return masks.made ? &masks.waiting : nullptr; }

}  // namespace

void startSignals()
{
    sigemptyset(&masks.requests);
    for (const int request : endingRequests)
        sigaddset(&masks.requests, request);
#ifdef SIGRTMIN
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        sigaddset(&masks.requests, realTime);
#endif
    sigemptyset(&masks.jobControl);
    sigaddset(&masks.jobControl, SIGTSTP);
    sigaddset(&masks.jobControl, SIGCONT);
    sigaddset(&masks.jobControl, SIGTTOU);
    masks.redraw = masks.jobControl;
    sigaddset(&masks.redraw, SIGWINCH);
    masks.handled = masks.requests;
    sigaddset(&masks.handled, SIGTSTP);
    sigaddset(&masks.handled, SIGCONT);
    sigaddset(&masks.handled, SIGTTOU);
    const sigset_t crashMask = masks.handled;  // the crash handler's
    for (const int crash : crashSignals)
        sigaddset(&masks.handled, crash);

    // The requests are held back from here on, so that no wait can miss one.
    ::sigprocmask(SIG_BLOCK, &masks.requests, &masks.waiting);
    masks.held = masks.waiting;
    for (int request = 1; request < NSIG; ++request) {
        if (sigismember(&masks.requests, request) == 1) {
            sigaddset(&masks.held, request);
            sigdelset(&masks.waiting, request);
        }
    }
    masks.made = true;

    for (int request = 1; request < NSIG; ++request) {
        if (sigismember(&masks.requests, request) == 1)
            installUnlessIgnored(request, onEndingRequest, 0);
    }
    for (const int crash : crashSignals)
        installUnlessIgnored(crash, onCrashSignal, SA_NODEFER | SA_RESTART, crashMask);
    installUnlessIgnored(SIGTSTP, onStop, SA_RESTART);
    installHandler(SIGCONT, onContinue, SA_RESTART);
    installHandler(SIGWINCH, onResize, SA_RESTART);
    installHandler(SIGXFSZ, SIG_IGN, 0);
}

bool waitUntilReady(int descriptor, short events, bool untilRedraw)
{
    for (;;) {
        if (handlerShared.request != 0)
            return false;
        // The job-control signals and SIGWINCH are held back from the look
        // at the flags to the wait, which lets them in, so that no stop
        // falls between the two.
        sigset_t before{};
        if (untilRedraw) {
            ::sigprocmask(SIG_BLOCK, &masks.redraw, &before);
            if (handlerShared.stoppedWhileWanted != 0 || handlerShared.windowResized != 0) {
                ::sigprocmask(SIG_SETMASK, &before, nullptr);
                return true;
            }
        }
        pollfd watched{descriptor, events, 0};
        const int ready = ::ppoll(&watched, 1, nullptr, waitingMask());
        const int error = errno;
        if (untilRedraw)
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready > 0)
            return true;
        if (ready < 0 && error != EINTR)
            return true;  // let the read or write itself report the fault
    }
}

bool waitUnlessRequested(std::chrono::milliseconds duration)
{
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (handlerShared.request != 0)
            return false;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            return true;
        ::ppoll(nullptr, 0, &left, waitingMask());
    }
}

StopEnd stopAsTheTerminalWould(int signalNumber)
{
    if (handlerShared.request != 0)
        return StopEnd::request;
    // The terminal neither stops a program that ignores the signal or holds
    // it back, nor sends it then.
    struct sigaction found {};
    sigset_t current;
    ::sigprocmask(SIG_SETMASK, nullptr, &current);
    if (::sigaction(signalNumber, nullptr, &found) != 0 || found.sa_handler != SIG_DFL ||
        sigismember(&current, signalNumber) == 1)
        return StopEnd::wentOn;
    // To the whole group, as the terminal sends it; held back here until the
    // wait lets it in with the requests. Let in, it stops the program there,
    // and the continuation's handler (onContinue) ends the wait; a request
    // taken first ends it too. A wait that nothing ended found the stop
    // thrown away.
    blockOnly(SIG_BLOCK, signalNumber);
    ::kill(0, signalNumber);
    sigset_t during = masks.made ? masks.waiting : current;
    if (stopsHeld)
        sigaddset(&during, SIGTSTP);
    sigdelset(&during, signalNumber);
    const timespec now{0, 0};
    const int woken = ::ppoll(nullptr, 0, &now, &during);
    // Not taken, as where a request came first: thrown away, so that it
    // does not stop the program once let in.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    if (sigismember(&pending, signalNumber) == 1) {
        installHandler(signalNumber, SIG_IGN, 0);
        installHandler(signalNumber, SIG_DFL, 0);
    }
    ::sigprocmask(SIG_SETMASK, &current, nullptr);
    if (handlerShared.request != 0)
        return StopEnd::request;
    return woken < 0 ? StopEnd::continued : StopEnd::wentOn;
}

int takeHeldRequest()
{
    if (masks.made && handlerShared.request == 0) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int request = 1; request < NSIG; ++request) {
            if (sigismember(&pending, request) == 1 && sigismember(&masks.requests, request) == 1) {
                ::sigprocmask(SIG_SETMASK, &masks.waiting, nullptr);
                ::sigprocmask(SIG_SETMASK, &masks.held, nullptr);
                break;
            }
        }
    }
    return handlerShared.request;
}

int terminationRequest() { return handlerShared.request; }

bool holdStopsInTheForegroundOf(int terminal)
{
    for (;;) {
        holdStops();
        if (inForeground(terminal))
            return true;
        letStopsIn();
        switch (stopAsTheTerminalWould(SIGTTOU)) {
        case StopEnd::continued:
            continue;
        case StopEnd::wentOn:
            holdStops();
            return true;
        case StopEnd::request:
            return false;
        }
    }
}

// A stop that came meanwhile is taken now.
void letStopsIn()
{
    if (stopsHeld)
        blockOnly(SIG_UNBLOCK, SIGTSTP);
    stopsHeld = false;
}

RedrawNotices takeRedrawNotices()
{
    const JobControlHeld held;
    RedrawNotices notices{handlerShared.stoppedWhileWanted != 0, handlerShared.windowResized != 0};
    handlerShared.stoppedWhileWanted = 0;
    handlerShared.windowResized = 0;
    return notices;
}

JobControlHeld::JobControlHeld() { ::sigprocmask(SIG_BLOCK, &masks.jobControl, &before); }

JobControlHeld::~JobControlHeld() { ::sigprocmask(SIG_SETMASK, &before, nullptr); }

void holdEverySignal() { ::sigprocmask(SIG_BLOCK, &masks.handled, nullptr); }

void raiseWithDefault(int signalNumber)
{
    installHandler(signalNumber, SIG_DFL, 0);
    blockOnly(SIG_UNBLOCK, signalNumber);
    ::raise(signalNumber);
}

}  // namespace platform::posix
