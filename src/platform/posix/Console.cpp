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
// No handler interrupts another (but a crash that of a crash), and the
// job-control signals are held back
// while the settings or the flags their handlers read change.
#include "platform/Console.h"
#include "platform/posix/RemovalSlot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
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
sigjmp_buf escape;
sigset_t requestSet;      // every ending request, the real-time signals included
sigset_t heldMask;        // the usual mask: the ending requests held back
sigset_t waitMask;        // during a call that may block: requests let in
sigset_t handledSignals;  // all of the above: blocked while a handler runs
sigset_t jobControl;      // SIGTSTP, SIGCONT and SIGTTOU
void (*volatile crashRescue)() = nullptr;
volatile sig_atomic_t crashSignal = 0;  // the first crash signal taken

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

// The settings found back where ours are on; in the background they are
// left as they are. Called with SIGTTOU held back.
void restoreTerminal()
{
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
// the wait, which lets them in, so that no stop falls between the two.
bool waitUntilReady(int descriptor, bool forWriting, bool untilStopped = false)
{
    for (;;) {
        if (terminationSignal != 0)
            return false;
        sigset_t before{};
        if (untilStopped) {
            ::sigprocmask(SIG_BLOCK, &jobControl, &before);
            if (redrawAfterStop != 0) {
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

// Makes one write, which may block however ready the descriptor was (a
// write larger than the room left in a pipe), with the ending requests let
// in. False when one has arrived before or during the write: its handler
// jumped out of it, and how much was written no longer matters.
// Ctrl-Z held back while libedit changes the settings itself, as it starts
// and ends a line: stopped there and continued in the background, that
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
};

// Bytes the line editor read from the terminal past the end of its line:
// typed ahead, they are the next keys.
std::string typedAhead;

bool takeTypedAhead(unsigned char& code)
{
    if (typedAhead.empty())
        return false;
    code = static_cast<unsigned char>(typedAhead.front());
    typedAhead.erase(0, 1);
    return true;
}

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

// One byte of the keys. 1 for a byte, 0 once a request has come, -1 when
// the terminal failed.
int readKeyByte(unsigned char& code)
{
    if (takeTypedAhead(code))
        return 1;
    for (;;) {
        if (!waitUntilReady(keyFd, false))
            return 0;
        ssize_t got = 0;
        int error = 0;
        if (!readOnce(keyFd, &code, 1, got, error))
            return 0;
        if (got == 1)
            return 1;
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return -1;
    }
}

// The next byte of the keys when it is there already, as the bytes of one
// key are: a terminal sends them together.
bool takeByteIfThere(unsigned char& code)
{
    if (takeTypedAhead(code))
        return true;
    pollfd watched{keyFd, POLLIN, 0};
    const timespec now{0, 0};
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0)
        return false;
    return ::read(keyFd, &code, 1) == 1;
}

// An ESC that came right after an ESC: the next key, read already.
bool escapeTaken = false;

bool inRange(unsigned char code, unsigned char low, unsigned char high) { return code >= low && code <= high; }

// Takes the rest of a key that began with ESC: a control sequence (ESC [,
// with the Linux console's ESC [ [ for F1 to F5), a single shift (ESC O),
// or ESC and one character (Alt and a key). ESC alone, or followed by
// another ESC, is the Escape key.
void takeRestOfKey()
{
    unsigned char code = 0;
    if (!takeByteIfThere(code))
        return;
    if (code == 0x1B) {
        escapeTaken = true;
        return;
    }
    if (code == '[' || code == 'O') {
        if (!takeByteIfThere(code))
            return;
        if (code == '[' && takeByteIfThere(code))
            return;
        while (inRange(code, 0x30, 0x3F) && takeByteIfThere(code)) {
        }
        while (inRange(code, 0x20, 0x2F) && takeByteIfThere(code)) {
        }
        return;
    }
    // Alt and a character of several bytes takes them all.
    if (code >= 0xC0) {
        unsigned char lead = code;
        for (lead = static_cast<unsigned char>(lead << 1); (lead & 0x80) != 0 && takeByteIfThere(code);
             lead = static_cast<unsigned char>(lead << 1)) {
        }
    }
}

// What the program wrote to the terminal since its last line break: the
// prompt of a line read now.
std::string outputTail;

void noteOutput(std::string_view text)
{
    const auto lastBreak = text.rfind('\n');
    if (lastBreak != std::string_view::npos)
        outputTail.assign(text.substr(lastBreak + 1));
    else if (outputTail.size() < 4096)
        outputTail.append(text);
}

// Lines typed at the terminal, through libedit: the terminal's own line
// discipline would cut a line at 4,095 bytes and leave the arrow keys in
// it. Emacs keys, the history of this run in memory, and no configuration
// read (el_source is never called). The line's bytes come from readTyped,
// which waits as every other wait does; libedit's own signal handling is
// off, the handlers above put the settings back.
class LineEditor {
public:
    LineEditor()
    {
        // libedit works in characters of the locale: a UTF-8 one, for
        // LC_CTYPE alone, so that numbers and names parse as before.
        if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
            std::setlocale(LC_CTYPE, "C.UTF-8");
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        const int outputFd = (flags & O_ACCMODE) == O_RDWR || keyFd < 0 ? STDIN_FILENO : keyFd;
        input = ::fdopen(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), "r");
        echoFd = ::fcntl(outputFd, F_DUPFD_CLOEXEC, 0);
        output = openEcho();
        if (input == nullptr || output == nullptr)
            return;
        // The echo's stream may have no descriptor of its own: libedit is
        // told the terminal's.
        {
            // libedit puts its own choice of some flags on as it starts: the
            // settings found go back on at once.
            const JobControlHeld held;
            termios found{};
            const bool noted = ::tcgetattr(STDIN_FILENO, &found) == 0;
            editor =
                ::el_init_fd("interpreter-interface", input, output, stderr, ::fileno(input), echoFd, STDERR_FILENO);
            if (noted && inForeground(STDIN_FILENO))
                ::tcsetattr(STDIN_FILENO, TCSANOW, &found);
        }
        history = ::history_init();
        if (editor == nullptr || history == nullptr)
            return;
        HistEvent event{};
        ::history(history, &event, H_SETSIZE, 1000);
        ::history(history, &event, H_SETUNIQUE, 1);
        ::el_set(editor, EL_SIGNAL, 0);
        ::el_set(editor, EL_EDITOR, "emacs");
        ::el_set(editor, EL_EDITMODE, 1);
        ::el_set(editor, EL_HIST, ::history, history);
        ::el_set(editor, EL_PROMPT, &LineEditor::promptText);
        ::el_set(editor, EL_GETCFN, &LineEditor::readTyped);
        // Home, End and Delete as the terminals in use send them.
        for (const char* home : {"\033[H", "\033OH", "\033[1~", "\033[7~"})
            ::el_set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
        for (const char* end : {"\033[F", "\033OF", "\033[4~", "\033[8~"})
            ::el_set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
        ::el_set(editor, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
        // The prompt the program wrote is written again by libedit, over
        // it: it stands on the screen once and redraws with the line.
        struct stat in {};
        struct stat out {};
        promptOnScreen = ::isatty(STDOUT_FILENO) != 0 && ::fstat(STDIN_FILENO, &in) == 0 &&
                         ::fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev == out.st_rdev;
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;
    ~LineEditor()
    {
        // Each line put the settings back already; libedit's own putting
        // back at its end would throw away what was typed for the shell.
        if (editor != nullptr) {
            ::el_set(editor, EL_EDITMODE, 0);
            ::el_end(editor);
        }
        if (history != nullptr)
            ::history_end(history);
        for (FILE* file : {input, output})
            if (file != nullptr)
                ::fclose(file);
        if (echoFd >= 0)
            ::close(echoFd);
    }

    [[nodiscard]] bool usable() const { return editor != nullptr && history != nullptr && !closed; }

    // True while bytes typed before are held, read from the terminal
    // already: the rest of a line handed out in part, or what came after
    // the line last edited.
    [[nodiscard]] bool holdsTyped() const { return !rest.empty() || !typedAhead.empty(); }

    // Up to size bytes of the next line, its line break included; 0 at
    // the end of input or once a request has come.
    std::size_t read(char* buffer, std::size_t size)
    {
        if (rest.empty() && !editLine())
            return 0;
        const std::size_t length = std::min(size, rest.size());
        std::memcpy(buffer, rest.data(), length);
        rest.erase(0, length);
        return length;
    }

private:
    bool editLine()
    {
        current = this;
        if (!holdStopsInTheForeground())
            return false;
        prompt = promptOnScreen ? outputTail : std::string();
        if (promptOnScreen && !prompt.empty()) {
            std::fputc('\r', output);
            std::fflush(output);
        }
        {
            const JobControlHeld held;
            termios found{};
            if (::tcgetattr(STDIN_FILENO, &found) == 0) {
                settingsFd = STDIN_FILENO;
                keyModeSaved = found;
                modeWanted = found;
                std::atomic_signal_fence(std::memory_order_release);
                inKeyMode = 1;
                modeIsWanted = 1;
                modeNoted = false;
                redrawAfterStop = 0;  // of a stop at a key: nothing drawn yet
            }
        }
        int count = 0;
        const char* line = ::el_gets(editor, &count);
        letStopsIn();
        sendEcho();
        {
            // The settings found, exactly: libedit's own, put on as it
            // ends, are those found with its choice of some flags and
            // characters (ECHOCTL, NOFLSH, ONLRET, VWERASE, ...).
            const JobControlHeld held;
            restoreTerminal();
            inKeyMode = 0;
            modeIsWanted = 0;
            redrawAfterStop = 0;
        }
        typedAhead.append(pending, pendingNext);
        pending.clear();
        pendingNext = 0;
        outputTail.clear();
        if (line == nullptr || count <= 0)
            return false;
        rest.assign(line, static_cast<std::size_t>(count));
        if (rest.size() > 1) {
            HistEvent event{};
            ::history(history, &event, H_ENTER, rest.substr(0, rest.size() - 1).c_str());
        }
        return true;
    }

    static const char* promptText(EditLine* /*editor*/) { return current->prompt.c_str(); }

    // No more input (a request, the terminal gone): libedit is kept from
    // the terminal from here on, its own change back of the settings
    // included, which in the background would stop the program (SIGTTOU)
    // again on every continuation. editLine puts them back, in the
    // foreground only.
    void close(EditLine* editor)
    {
        ::el_set(editor, EL_EDITMODE, 0);
        closed = true;
    }

    // libedit's reader: one character from the terminal, decoded from
    // UTF-8 (a byte of no character stands for itself). 1 for a character,
    // 0 at the end of input or once a request has come, -1 on an error.
    static int readTyped(EditLine* editor, wchar_t* character)
    {
        LineEditor& self = *current;
        if (!self.modeNoted) {
            // libedit has put its settings on: those come back after a stop.
            const JobControlHeld held;
            termios editing{};
            if (::tcgetattr(STDIN_FILENO, &editing) == 0)
                modeWanted = editing;
            self.modeNoted = true;
        }
        letStopsIn();
        unsigned char lead = 0;
        int got = self.nextByte(lead);
        // After a stop the line is drawn again from the start of the row the
        // cursor is on. (No key is fed for it: Ctrl-R, say, is the history
        // search.)
        while (got == 2) {
            std::fputc('\r', self.output);
            ::el_set(editor, EL_REFRESH);
            got = self.nextByte(lead);
        }
        if (got <= 0) {
            self.close(editor);
            return got;
        }
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        auto code = static_cast<wchar_t>(length == 1 ? lead : lead & (0x3F >> (length - 1)));
        for (std::size_t i = 1; i < length; ++i) {
            unsigned char next = 0;
            if (self.pendingNext == self.pending.size() && self.nextByte(next) != 1)
                break;
            if (self.pendingNext < self.pending.size())
                next = static_cast<unsigned char>(self.pending[self.pendingNext]);
            if ((next & 0xC0) != 0x80) {
                code = static_cast<wchar_t>(lead);
                break;
            }
            ++self.pendingNext;
            code = static_cast<wchar_t>((code << 6) | (next & 0x3F));
        }
        *character = code;
        return 1;
    }

    // 1 and the next byte typed; 2 when the line must be drawn again after
    // a stop; 0 at the end of input or once a request has come; -1 on an
    // error. The terminal is read in blocks, so that a pasted line goes
    // through in few reads.
    int nextByte(unsigned char& byte)
    {
        for (;;) {
            if (redrawAfterStop != 0) {
                redrawAfterStop = 0;
                return 2;
            }
            if (pendingNext < pending.size()) {
                byte = static_cast<unsigned char>(pending[pendingNext++]);
                // A control byte (Enter) may end the line, and libedit then
                // puts the settings back, which in the background would stop
                // the program with the requests held back: it waits for the
                // foreground first, with them let in. (Continued in the
                // background while it had typed lines to take, after Ctrl-Z.)
                if (byte < 0x20 && !holdStopsInTheForeground())
                    return 0;
                return 1;
            }
            if (!typedAhead.empty()) {
                pending.swap(typedAhead);
                typedAhead.clear();
                pendingNext = 0;
                continue;
            }
            // All that was typed is taken: its echo goes out before the wait.
            if (!sendEcho() || !waitUntilReady(STDIN_FILENO, false, true))
                return 0;
            if (redrawAfterStop != 0)
                continue;
            pending.resize(std::size_t{64} * 1024);
            pendingNext = 0;
            const ssize_t got = ::read(STDIN_FILENO, pending.data(), pending.size());
            pending.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (got > 0)
                continue;
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return got == 0 ? 0 : -1;
        }
    }

#ifdef __GLIBC__
    // libedit flushes its output after every character; the echo of a
    // paste is gathered instead and written when the editor has taken all
    // that was typed, or in blocks.
    FILE* openEcho()
    {
        const cookie_io_functions_t echoFunctions{nullptr, &LineEditor::gatherEcho, nullptr, nullptr};
        return ::fopencookie(this, "w", echoFunctions);
    }

    static ssize_t gatherEcho(void* cookie, const char* text, std::size_t size)
    {
        auto& self = *static_cast<LineEditor*>(cookie);
        self.echo.append(text, size);
        if (self.echo.size() >= std::size_t{64} * 1024 && !self.sendEcho())
            return -1;
        return static_cast<ssize_t>(size);
    }
#else
    FILE* openEcho() { return ::fdopen(::fcntl(echoFd, F_DUPFD_CLOEXEC, 0), "w"); }
#endif

    // Writes the echo gathered to the terminal, with the requests let in;
    // false once one has come.
    bool sendEcho()
    {
        std::string_view left = echo;
        while (!left.empty()) {
            ssize_t written = 0;
            int error = 0;
            const auto writeBlock = [&] {
                written = ::write(echoFd, left.data(), left.size());
                error = errno;
            };
            if (!callWithRequestsLetIn(writeBlock))
                break;
            if (written > 0)
                left.remove_prefix(static_cast<std::size_t>(written));
            else if (written == 0 || (error != EINTR && error != EAGAIN))
                left = {};  // the terminal takes no echo: it is dropped
            else if (error == EAGAIN && !waitUntilReady(echoFd, true))
                break;
        }
        const bool sent = left.empty();
        echo.clear();
        return sent;
    }

    static inline LineEditor* current = nullptr;
    int echoFd = -1;
    std::string echo;  // of the line editor, not written yet
    EditLine* editor = nullptr;
    History* history = nullptr;
    FILE* input = nullptr;
    FILE* output = nullptr;
    bool promptOnScreen = false;
    bool modeNoted = false;
    bool closed = false;  // no more input: libedit leaves the terminal alone
    std::string prompt;   // libedit's, while a line is edited
    std::string rest;     // of the line edited, not handed out yet
    std::string pending;  // read from the terminal, not given to libedit yet
    std::size_t pendingNext = 0;
};

// The line editor, where standard input is a terminal; null elsewhere.
LineEditor* lineEditor = nullptr;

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

}  // namespace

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
    // A file size limit then fails the write (EFBIG) instead of ending the program.
    installHandler(SIGXFSZ, SIG_IGN, 0);
}

Ending ending() { return pendingTermination() != 0 ? Ending::signal : firstEnding; }

int readKeyCode()
{
    if (ending() != Ending::notYet)
        return -1;
    if (escapeTaken) {
        escapeTaken = false;
        takeRestOfKey();
        return 0x1B;
    }
    const KeyMode keyMode;
    unsigned char code = 0;
    const int got = readKeyByte(code);
    if (got == 0)
        return -1;
    if (got < 0) {
        noteEnding(Ending::terminalLost);
        return -1;
    }
    // Every key that gives no single character is ESC.
    if (code == 0x1B)
        takeRestOfKey();
    return code;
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
    const bool typedBefore = lineEditor != nullptr && lineEditor->usable() && lineEditor->holdsTyped();
    if (!typedBefore && !inForeground()) {
        if (!holdStopsInTheForeground())
            return 0;
        if (!inForeground()) {
            letStopsIn();
            return readAsItComes(buffer, size);
        }
    }
    // Ctrl-Z stays held back from the wait through libedit's start, which
    // changes the settings.
    if (lineEditor == nullptr) {
        static LineEditor editor;
        lineEditor = &editor;
    }
    if (!lineEditor->usable()) {
        letStopsIn();
        return readAsItComes(buffer, size);
    }
    return lineEditor->read(buffer, size);
}

bool writeOutput(std::string_view text)
{
    if (outputIsTerminal())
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
