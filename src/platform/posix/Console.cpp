// The console on POSIX systems: keys from the controlling terminal
// (/dev/tty), or from standard input where /dev/tty cannot be opened but
// standard input is a terminal; the terminal's settings; and the signals.
#include "platform/Console.h"
#include "platform/posix/RemovalSlot.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// Shared with the signal handlers, hence file-level statics of plain types.
int keyFd = -1;
KeyChannel channelState = KeyChannel::none;
termios keyModeSaved{};
volatile sig_atomic_t inKeyMode = 0;
volatile sig_atomic_t terminationSignal = 0;
sigset_t waitMask;  // the mask during waits: SIGHUP and SIGTERM let in

void restoreTerminal()
{
    if (inKeyMode != 0)
        ::tcsetattr(keyFd, TCSANOW, &keyModeSaved);
}

termios keyModeFrom(const termios& settings)
{
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void installHandler(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signalNumber, &action, nullptr);
}

void reraiseWithDefault(int signalNumber)
{
    installHandler(signalNumber, SIG_DFL, 0);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
}

void onFatalSignal(int signalNumber)
{
    removal::removeArmedFile();  // a save's temporary file
    restoreTerminal();
    reraiseWithDefault(signalNumber);
}

void onTermination(int signalNumber)
{
    if (terminationSignal == 0)
        terminationSignal = signalNumber;
}

// Continued after a stop the program did not see (SIGSTOP): the shell may
// have put its own settings on the terminal meanwhile.
void onContinue(int /*signalNumber*/)
{
    const int savedErrno = errno;
    if (inKeyMode != 0) {
        const termios raw = keyModeFrom(keyModeSaved);
        ::tcsetattr(keyFd, TCSANOW, &raw);
    }
    errno = savedErrno;
}

void onStop(int /*signalNumber*/)
{
    const int savedErrno = errno;
    restoreTerminal();
    reraiseWithDefault(SIGTSTP);
    // Here the process has been continued; onContinue has put key mode back.
    installHandler(SIGTSTP, onStop, SA_RESTART);
    errno = savedErrno;
}

// Waits until descriptor is ready for events (POLLIN or POLLOUT); the only
// place where SIGHUP and SIGTERM are let in. False once termination is
// pending.
bool waitForDescriptor(int descriptor, short events)
{
    pollfd entry{descriptor, events, 0};
    for (;;) {
        if (terminationSignal != 0)
            return false;
        const int ready = ::ppoll(&entry, 1, nullptr, &waitMask);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // let the read or write itself report the fault
    }
}

// Puts the terminal in key mode for the lifetime of the object and back
// exactly as it was found afterwards.
class KeyMode {
public:
    explicit KeyMode(int keyDescriptorToUse) : descriptor(keyDescriptorToUse)
    {
        termios found{};
        if (::tcgetattr(descriptor, &found) != 0)
            return;
        keyModeSaved = found;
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
    channelState = keyFd >= 0 ? KeyChannel::open : KeyChannel::none;

    for (const int fatal : {SIGINT, SIGQUIT, SIGPIPE})
        installHandler(fatal, onFatalSignal, SA_RESTART);
    installHandler(SIGTSTP, onStop, SA_RESTART);
    installHandler(SIGCONT, onContinue, SA_RESTART);
    installHandler(SIGHUP, onTermination, 0);
    installHandler(SIGTERM, onTermination, 0);
    // A file size limit then fails the write (EFBIG) instead of ending the program.
    installHandler(SIGXFSZ, SIG_IGN, 0);

    // SIGHUP and SIGTERM are held back except while the program waits for
    // input or output, so that a wait can never miss them.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &held, &waitMask);
    sigdelset(&waitMask, SIGHUP);
    sigdelset(&waitMask, SIGTERM);
}

KeyChannel keyChannel() { return channelState; }

int readKeyCode()
{
    if (channelState != KeyChannel::open || pendingTermination() != 0)
        return -1;
    const KeyMode keyMode(keyFd);
    for (;;) {
        if (!waitForDescriptor(keyFd, POLLIN))
            return -1;
        unsigned char code = 0;
        const ssize_t got = ::read(keyFd, &code, 1);
        if (got == 1)
            return code;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        channelState = KeyChannel::lost;
        return -1;
    }
}

std::size_t readInput(char* buffer, std::size_t size)
{
    for (;;) {
        if (!waitForDescriptor(STDIN_FILENO, POLLIN))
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
        if (!waitForDescriptor(STDOUT_FILENO, POLLOUT))
            return false;
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
        else if (written == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
    return true;
}

void writeError(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

int pendingTermination()
{
    // A hang-up that is held back (the terminal failed a read before its
    // SIGHUP was let in) is taken now.
    if (terminationSignal == 0) {
        const timespec noWait{0, 0};
        ::ppoll(nullptr, 0, &noWait, &waitMask);
    }
    return terminationSignal;
}

bool keysEnded() { return channelState != KeyChannel::open || terminationSignal != 0; }

void endBySignal(int signalNumber)
{
    restoreTerminal();
    inKeyMode = 0;
    reraiseWithDefault(signalNumber);
    ::_exit(128 + signalNumber);
}

}  // namespace platform
