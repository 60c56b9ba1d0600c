// The console on POSIX systems: keys from the controlling terminal
// (/dev/tty), or from standard input where /dev/tty cannot be opened but
// standard input is a terminal; the terminal's settings; and the signals.
//
// The signals come in three kinds:
// - Requests to end: SIGHUP, SIGTERM, SIGPIPE, Ctrl-C (SIGINT), SIGQUIT
//   (Ctrl-Backslash) and every other catchable signal whose default action
//   ends the process but for the crash signals. They are held back except while
//   the program waits for a key, for input or for room for output, and
//   while it writes output: a write can block however ready the descriptor
//   was (a pipe that nobody reads), so the handler jumps out of it. Where a
//   request arrives, the reads give up and the program keeps its lines and
//   then ends by the signal; one that comes during a save waits for it.
// - The crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
//   SIGSYS), which may come at any instant, with memory or the program's
//   state damaged: the handler removes a save's temporary files, makes the
//   rescue copy once, from async-signal-safe calls that take no memory,
//   puts the terminal back and ends the process by the same signal, however
//   far the rescue came. A crash in the rescue itself ends it at once.
// - SIGWINCH: the line edited is drawn again at the new width.
// The line editor (LineReader.cpp) starts a line only in the foreground: in
// the background it waits, stopped, with the requests let in, and Ctrl-Z is
// held back from there until its settings are on. Its settings stay on from
// one line to the next, so that no line of a paste meets the terminal's own
// line editing, until a key is awaited.
// No handler interrupts another (but a crash that of a crash), and the
// job-control signals are held back
// while the settings or the flags their handlers read change.
#include "platform/Console.h"
#include "console/Keys.h"
#include "platform/posix/LineReader.h"
#include "platform/posix/RemovalSlot.h"
#include "platform/posix/Terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// Those whose default action ends the process, but for SIGKILL, which
// cannot be caught, SIGXFSZ, which is ignored so that a write past the file
// size limit fails instead, and the crash signals; the real-time signals
// too (requestSet), whose numbers are known only as the program runs.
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

// Shared with the signal handlers, hence file-level statics of plain types.
int keyFd = -1;
// The terminal whose settings keyModeSaved holds, while ours are on: the
// keys' (keyFd), or standard input's while a line is edited, which may be
// another terminal than the controlling one.
int settingsFd = -1;
bool started = false;
Ending firstEnding = Ending::noTerminal;  // before startConsole: no console
termios keyModeSaved{};                   // the settings found, while ours are on
termios modeWanted{};                     // ours: key mode, or the line editor's
volatile sig_atomic_t modeIsWanted = 0;   // a key or an edited line is awaited
volatile sig_atomic_t inKeyMode = 0;      // ours are on; keyModeSaved holds the found
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t escapeArmed = 0;
volatile sig_atomic_t redrawAfterStop = 0;  // a stop came while a line was edited
volatile sig_atomic_t windowResized = 0;
// The line editor's settings are the ones wanted, and bracketed paste with
// them, announced on pasteFd; pasteOn while the terminal has it.
volatile sig_atomic_t lineMode = 0;
volatile sig_atomic_t pasteWanted = 0;
volatile sig_atomic_t pasteOn = 0;
int pasteFd = -1;
sigjmp_buf escape;
sigset_t requestSet;      // every ending request, the real-time signals included
sigset_t heldMask;        // the usual mask: the ending requests held back
sigset_t waitMask;        // during a call that may block: requests let in
sigset_t handledSignals;  // all of the above: blocked while a handler runs
sigset_t jobControl;      // SIGTSTP, SIGCONT and SIGTTOU
void (*volatile crashRescue)() = nullptr;
volatile sig_atomic_t crashSignal = 0;  // the first crash signal taken
sigset_t redrawSignals;                 // job control and SIGWINCH

void noteEnding(Ending ending)
{
    if (firstEnding == Ending::notYet)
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

// True while the program's process group may change the settings of
// terminal: it is the terminal's foreground group, or the terminal is not
// the controlling one, which has no job control.
bool inForeground(int terminal = keyFd)
{
    static const pid_t ownGroup = ::getpgrp();  // the program never changes it
    const pid_t group = ::tcgetpgrp(terminal);
    return group < 0 || group == ownGroup;
}

// Bracketed paste on or off, on the terminal the line editor draws on.
void setBracketedPaste(bool on)
{
    const std::string_view sequence = on ? "\x1b[?2004h" : "\x1b[?2004l";
    [[maybe_unused]] const ssize_t written = ::write(pasteFd, sequence.data(), sequence.size());
}

// The settings found back where ours are on; in the background they are
// left as they are. Called with SIGTTOU held back.
void restoreTerminal()
{
    if (pasteOn != 0) {
        if (inForeground(pasteFd))
            setBracketedPaste(false);
        pasteOn = 0;
    }
    if (inKeyMode != 0) {
        std::atomic_signal_fence(std::memory_order_acquire);
        if (inForeground(settingsFd))
            ::tcsetattr(settingsFd, TCSANOW, &keyModeSaved);
        inKeyMode = 0;
    }
}

// Ours on, where they are wanted and the program is in the foreground: the
// settings found are noted first, unless ours were on already (and the
// shell may have changed them during a stop the program did not see).
// Called with SIGTTOU held back.
void applyKeyMode()
{
    if (modeIsWanted == 0 || !inForeground(settingsFd))
        return;
    if (inKeyMode == 0) {
        termios found{};
        if (::tcgetattr(settingsFd, &found) != 0)
            return;
        keyModeSaved = found;
        std::atomic_signal_fence(std::memory_order_release);
        inKeyMode = 1;
    }
    ::tcsetattr(settingsFd, TCSANOW, &modeWanted);
    if (pasteWanted != 0 && pasteOn == 0) {
        setBracketedPaste(true);
        pasteOn = 1;
    }
}

void installHandler(int signalNumber, void (*handler)(int), int flags, const sigset_t& mask = handledSignals)
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    ::sigaction(signalNumber, &action, nullptr);
}

// A signal ignored when the program was started (nohup, a background job of
// a shell without job control) stays ignored.
void installUnlessIgnored(int signalNumber, void (*handler)(int), int flags, const sigset_t& mask = handledSignals)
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

// Delivers signalNumber with its default action, at once.
void raiseWithDefault(int signalNumber)
{
    installHandler(signalNumber, SIG_DFL, 0);
    blockOnly(SIG_UNBLOCK, signalNumber);
    ::raise(signalNumber);
}

// Taken with the ending requests and job control held back, but not the
// crash signals themselves: a crash during the rescue comes back here and
// ends the process by the first one.
void onCrashSignal(int signalNumber)
{
    if (crashSignal == 0) {
        crashSignal = signalNumber;
        removalSlot.removeArmedFiles();  // a save's temporary files
        if (crashRescue != nullptr)
            crashRescue();
    }
    restoreTerminal();
    raiseWithDefault(crashSignal);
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

void onResize(int /*signalNumber*/) { windowResized = 1; }

void onStop(int /*signalNumber*/)
{
    const int savedErrno = errno;
    restoreTerminal();
    // Stops here, unless the system throws the stop away: it does in an
    // orphaned process group, as when the program leads its own session.
    if (modeIsWanted != 0)
        redrawAfterStop = 1;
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
// block of input that came first is taken. With untilStopped, the wait also
// ends (true) after a stop, so that the line edited is drawn again at once:
// the job-control signals are then held back from the look at the flag to
// the wait, which lets them in, so that no stop falls between the two; a
// change of the window's size ends it the same way.
bool waitUntilReady(int descriptor, bool forWriting, bool untilStopped = false)
{
    for (;;) {
        if (terminationSignal != 0)
            return false;
        sigset_t before{};
        if (untilStopped) {
            ::sigprocmask(SIG_BLOCK, &redrawSignals, &before);
            if (redrawAfterStop != 0 || windowResized != 0) {
                ::sigprocmask(SIG_SETMASK, &before, nullptr);
                return true;
            }
        }
        pollfd watched{descriptor, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
        const int ready = ::ppoll(&watched, 1, nullptr, &waitMask);
        const int error = errno;
        if (untilStopped)
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
        if (ready > 0)
            return true;
        if (ready < 0 && error != EINTR)
            return true;  // let the read or write itself report the fault
    }
}

// Ctrl-Z held back from the wait for the foreground until the line editor's
// settings are on: stopped there and continued in the background, that
// change would stop the program again (SIGTTOU) with the requests held back.
bool stopsHeld = false;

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

// A stop that came meanwhile is taken now.
void letStopsIn()
{
    if (stopsHeld)
        blockOnly(SIG_UNBLOCK, SIGTSTP);
    stopsHeld = false;
}

// Makes one call that may block however ready the descriptor was (a write
// larger than the room left in a pipe), with the ending requests let in.
// False when one has arrived before or during the call: its handler jumped
// out of it, and how much was written no longer matters.
template <typename Call>
bool callWithRequestsLetIn(const Call& call)
{
    if (terminationSignal != 0)
        return false;
    sigset_t before;
    ::sigprocmask(SIG_SETMASK, nullptr, &before);
    if (sigsetjmp(escape, 1) != 0)  // puts the mask back after the jump
        return false;
    escapeArmed = 1;
    sigset_t during = waitMask;
    if (stopsHeld)
        sigaddset(&during, SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &during, nullptr);
    call();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    escapeArmed = 0;
    return true;
}

// Holds Ctrl-Z back once the program is in the foreground: in the
// background it waits, stopped by SIGTTOU, until continued there, with the
// requests let in; false once one has come. Where that signal does not stop
// it (ignored or held back), it goes on at once.
bool holdStopsInTheForeground()
{
    for (;;) {
        holdStops();
        if (inForeground())
            return true;
        letStopsIn();
        int result = 0;
        int error = 0;
        // Asks for no change, but in the background it stops the program as
        // a change of the settings does.
        if (!callWithRequestsLetIn([&] {
                result = ::tcdrain(keyFd);
                error = errno;
            }))
            return false;
        if (result == 0 || error != EINTR) {
            holdStops();
            return true;
        }
    }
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
// exactly as it was found afterwards, as far as the program is in the
// foreground meanwhile: in the background it waits with the settings as
// they are, and key mode comes once it is continued in the foreground.
class KeyMode {
public:
    KeyMode()
    {
        const JobControlHeld held;
        if (lineMode != 0 && leaveLineMode())
            return;
        termios found{};
        if (::tcgetattr(keyFd, &found) != 0)
            return;
        settingsFd = keyFd;
        modeWanted = keyModeFrom(found);
        modeIsWanted = 1;
        applyKeyMode();
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode()
    {
        const JobControlHeld held;
        restoreTerminal();
        modeIsWanted = 0;
    }

private:
    // The line editor's settings give way to key mode. Where the keys come
    // from the terminal lines are typed at, key mode follows them at once,
    // made from the settings found before the line editor's: the terminal's
    // own line editing never comes between, to cut a line typed ahead. True
    // when key mode is on that way.
    static bool leaveLineMode()
    {
        lineMode = 0;
        pasteWanted = 0;
        struct stat keys {};
        struct stat lines {};
        const bool sameTerminal = inKeyMode != 0 && ::fstat(keyFd, &keys) == 0 && ::fstat(STDIN_FILENO, &lines) == 0 &&
                                  keys.st_rdev == lines.st_rdev;
        if (!sameTerminal) {
            restoreTerminal();
            modeIsWanted = 0;
            return false;
        }
        if (pasteOn != 0) {
            setBracketedPaste(false);
            pasteOn = 0;
        }
        std::atomic_signal_fence(std::memory_order_acquire);
        modeWanted = keyModeFrom(keyModeSaved);
        settingsFd = keyFd;
        applyKeyMode();
        return true;
    }
};

// Bytes the line editor read from the terminal past the end of its line,
// and those of a key read already.
console::ByteQueue typedBytes;

// One read of descriptor. A request that comes as the read is made waits
// for the next wait, so that the key or the block of input that came first
// is taken; but in the background, where the read of a terminal stops the
// program (SIGTTIN) until it is continued, the requests are let in around
// it. False once a request has come.
bool readOnce(int descriptor, void* buffer, std::size_t size, ssize_t& got, int& error)
{
    const auto readBlock = [&] {
        got = ::read(descriptor, buffer, size);
        error = errno;
    };
    if (::isatty(descriptor) != 0 && !inForeground())
        return callWithRequestsLetIn(readBlock);
    readBlock();
    return true;
}

// One more byte of the keys, appended to bytes. 1 for a byte, 0 once a
// request has come, -1 when the terminal failed.
int readKeyByte(std::string& bytes)
{
    for (;;) {
        if (!waitUntilReady(keyFd, false))
            return 0;
        ssize_t got = 0;
        int error = 0;
        unsigned char code = 0;
        if (!readOnce(keyFd, &code, 1, got, error))
            return 0;
        if (got == 1) {
            bytes += static_cast<char>(code);
            return 1;
        }
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return -1;
    }
}

// The next byte of the keys when it is there already, as the bytes of one
// key are: a terminal sends them together.
bool takeByteIfThere(std::string& bytes)
{
    pollfd watched{keyFd, POLLIN, 0};
    const timespec now{0, 0};
    unsigned char code = 0;
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0 || ::read(keyFd, &code, 1) != 1)
        return false;
    bytes += static_cast<char>(code);
    return true;
}

// The next key of those held or typed: 1 with the key at the front of
// typedBytes, 0 once a request has come, -1 when the terminal failed. A
// paste that begins here is set aside for the lines.
int nextKey(console::Key& key, std::size_t& length)
{
    for (;;) {
        if (typedBytes.empty()) {
            const int got = readKeyByte(typedBytes.storage());
            if (got <= 0)
                return got;
        }
        length = console::decodeKey(typedBytes.view(), false, key);
        while (length == 0) {
            if (!takeByteIfThere(typedBytes.storage()))
                length = console::decodeKey(typedBytes.view(), true, key);
            else
                length = console::decodeKey(typedBytes.view(), false, key);
        }
        if (key.kind == console::Key::Kind::pasteStart) {
            typedBytes.consume(length);
            posix::setPasteAside(true);
            if (terminationSignal != 0)
                return 0;
            continue;
        }
        if (key.kind == console::Key::Kind::pasteEnd) {
            typedBytes.consume(length);
            continue;
        }
        return 1;
    }
}

// What the program wrote since its last line break: the prompt of a line
// read now.
std::string outputTail;

void noteOutput(std::string_view text)
{
    const auto lastBreak = text.rfind('\n');
    if (lastBreak != std::string_view::npos)
        outputTail.assign(text.substr(lastBreak + 1));
    else if (outputTail.size() < 4096)
        outputTail.append(text);
}

// Standard input, read as it comes.
std::size_t readAsItComes(char* buffer, std::size_t size)
{
    for (;;) {
        if (!waitUntilReady(STDIN_FILENO, false))
            return 0;
        ssize_t got = 0;
        int error = 0;
        if (!readOnce(STDIN_FILENO, buffer, size, got, error))
            return 0;
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return 0;  // end of input, or an error taken as such
    }
}

void restoreAtExit()
{
    const JobControlHeld held;
    lineMode = 0;
    pasteWanted = 0;
    restoreTerminal();
    modeIsWanted = 0;
}

}  // namespace

// ------------------------------------------------ for the line reader

namespace posix {

console::ByteQueue& typedAhead() { return typedBytes; }

bool inForeground(int terminal) { return platform::inForeground(terminal); }

bool waitForInput(int descriptor) { return waitUntilReady(descriptor, false, true); }

bool readIfThere(int descriptor, std::string& into)
{
    pollfd watched{descriptor, POLLIN, 0};
    const timespec now{0, 0};
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0)
        return false;
    const std::size_t before = into.size();
    into.resize(before + 4096);
    const ssize_t got = ::read(descriptor, into.data() + before, 4096);
    into.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
    return got > 0;
}

bool readOnce(int descriptor, void* buffer, std::size_t size, ssize_t& got, int& error)
{
    return platform::readOnce(descriptor, buffer, size, got, error);
}

bool writeToTerminal(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = 0;
        int error = 0;
        const auto writeBlock = [&] {
            written = ::write(descriptor, text.data(), text.size());
            error = errno;
        };
        if (!callWithRequestsLetIn(writeBlock))
            return false;
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
        else if (written == 0 || (error != EINTR && error != EAGAIN))
            return true;  // the terminal takes nothing: it is given up on
        else if (error == EAGAIN && !waitUntilReady(descriptor, true))
            return false;
    }
    return true;
}

bool holdStopsInTheForeground() { return platform::holdStopsInTheForeground(); }

void letStopsIn() { platform::letStopsIn(); }

void useLineMode(int echoTerminal, bool bracketedPaste)
{
    const JobControlHeld held;
    if (lineMode != 0 && modeIsWanted != 0 && settingsFd == STDIN_FILENO) {
        // On since the line before, or wanted there in the background.
        if (inKeyMode == 0)
            applyKeyMode();
        return;
    }
    restoreTerminal();
    termios found{};
    if (::tcgetattr(STDIN_FILENO, &found) != 0)
        return;
    termios editing = found;
    editing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    editing.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    editing.c_cc[VMIN] = 1;
    editing.c_cc[VTIME] = 0;
    settingsFd = STDIN_FILENO;
    modeWanted = editing;
    pasteFd = echoTerminal;
    pasteWanted = bracketedPaste ? 1 : 0;
    lineMode = 1;
    modeIsWanted = 1;
    applyKeyMode();
}

RedrawNotices takeRedrawNotices()
{
    const JobControlHeld held;
    RedrawNotices notices{redrawAfterStop != 0, windowResized != 0};
    redrawAfterStop = 0;
    windowResized = 0;
    return notices;
}

const std::string& outputTail() { return platform::outputTail; }

void lineBreakDrawn() { platform::outputTail.clear(); }

int terminationRequest() { return terminationSignal; }

}  // namespace posix

void startConsole()
{
    keyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keyFd < 0 && ::isatty(STDIN_FILENO) != 0)
        keyFd = STDIN_FILENO;
    firstEnding = keyFd >= 0 ? Ending::notYet : Ending::noTerminal;

    sigemptyset(&requestSet);
    for (const int request : endingRequests)
        sigaddset(&requestSet, request);
#ifdef SIGRTMIN
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime)
        sigaddset(&requestSet, realTime);
#endif
    sigemptyset(&jobControl);
    sigaddset(&jobControl, SIGTSTP);
    sigaddset(&jobControl, SIGCONT);
    sigaddset(&jobControl, SIGTTOU);
    redrawSignals = jobControl;
    sigaddset(&redrawSignals, SIGWINCH);
    handledSignals = requestSet;
    sigaddset(&handledSignals, SIGTSTP);
    sigaddset(&handledSignals, SIGCONT);
    sigaddset(&handledSignals, SIGTTOU);
    const sigset_t crashMask = handledSignals;  // the crash handler's
    for (const int crash : crashSignals)
        sigaddset(&handledSignals, crash);

    // The requests are held back from here on, so that no wait can miss one.
    ::sigprocmask(SIG_BLOCK, &requestSet, &waitMask);
    heldMask = waitMask;
    for (int request = 1; request < NSIG; ++request) {
        if (sigismember(&requestSet, request) == 1) {
            sigaddset(&heldMask, request);
            sigdelset(&waitMask, request);
        }
    }
    started = true;

    for (int request = 1; request < NSIG; ++request) {
        if (sigismember(&requestSet, request) == 1)
            installUnlessIgnored(request, onEndingRequest, 0);
    }
    for (const int crash : crashSignals)
        installUnlessIgnored(crash, onCrashSignal, SA_NODEFER | SA_RESTART, crashMask);
    installUnlessIgnored(SIGTSTP, onStop, SA_RESTART);
    installHandler(SIGCONT, onContinue, SA_RESTART);
    installHandler(SIGWINCH, onResize, SA_RESTART);
    // The line editor's settings stay on between lines: they go at the end.
    std::atexit(restoreAtExit);
    // A file size limit then fails the write (EFBIG) instead of ending the program.
    installHandler(SIGXFSZ, SIG_IGN, 0);
}

Ending ending() { return pendingTermination() != 0 ? Ending::signal : firstEnding; }

int readKeyCode(std::string& character)
{
    character.clear();
    if (ending() != Ending::notYet)
        return -1;
    const KeyMode keyMode;
    // What is left of a paste begun at a line is the lines', not the keys'.
    posix::setPasteAside(false);
    console::Key key;
    std::size_t length = 0;
    const int got = terminationSignal != 0 ? 0 : nextKey(key, length);
    if (got == 0)
        return -1;
    if (got < 0) {
        noteEnding(Ending::terminalLost);
        return -1;
    }
    // Every key that gives no single character is ESC.
    const bool whole = key.kind == console::Key::Kind::character || key.kind == console::Key::Kind::control;
    character.assign(whole ? key.bytes : std::string_view("\x1b"));
    typedBytes.consume(length);
    return static_cast<unsigned char>(character[0]);
}

std::size_t readInput(char* buffer, std::size_t size)
{
    if (firstEnding == Ending::outputLost || terminationSignal != 0)
        return 0;
    if (::isatty(STDIN_FILENO) == 0)
        return readAsItComes(buffer, size);
    // In the background the terminal's settings stay as they are, and the
    // line waits for the foreground, stopped until then with the requests
    // let in; the line editor then takes it, or first what it holds of the
    // bytes typed before, so that every byte typed is taken once and in the
    // order typed, whatever stops and continues came meanwhile. Where the
    // background does not stop the program (SIGTTOU ignored or held back,
    // an orphaned group), the line is read as the terminal gives it.
    if (!posix::holdsTyped() && !inForeground()) {
        if (!holdStopsInTheForeground())
            return 0;
        if (!inForeground()) {
            letStopsIn();
            return readAsItComes(buffer, size);
        }
    }
    // Ctrl-Z stays held back from the wait through the line editor's start,
    // which changes the settings.
    return posix::readTypedLine(buffer, size);
}

bool writeOutput(std::string_view text)
{
    noteOutput(text);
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

bool outputIsTerminal()
{
    static const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    return terminal;
}

void writeError(std::string_view text)
{
    // Standard error may be the pipe that standard output has filled and
    // that nobody reads: the message is given up rather than keep the
    // program from ending. Pieces of the least PIPE_BUF fit where there is
    // room at all.
    constexpr std::size_t piece = _POSIX_PIPE_BUF;
    while (!text.empty()) {
        pollfd watched{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, 1000);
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

void keepOnCrash(void (*rescue)()) { crashRescue = rescue; }

int pendingTermination()
{
    // A request held back since the last wait (the terminal failed a read
    // before its SIGHUP was let in, say) is taken now.
    if (started && terminationSignal == 0) {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        for (int request = 1; request < NSIG; ++request) {
            if (sigismember(&pending, request) == 1 && sigismember(&requestSet, request) == 1) {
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
    raiseWithDefault(signalNumber);
    ::_exit(128 + signalNumber);
}

}  // namespace platform
