// The console on POSIX systems: keys from the controlling terminal
// (/dev/tty), or from standard input where /dev/tty cannot be opened but
// standard input is a terminal; lines from standard input, typed at the
// terminal through the line editor (LineReader.cpp); the dialogue written
// to standard output. The signals and the waits are Signals.cpp's, the
// terminal's settings TerminalSettings.cpp's.
//
// The line editor starts a line only in the foreground: in the background
// it waits, stopped, with the requests let in, and Ctrl-Z is held back from
// there until its settings are on. Its settings stay on from one line to
// the next, so that no line of a paste meets the terminal's own line
// editing, until a key is awaited.
#include "platform/Console.h"
#include "console/Keys.h"
#include "platform/posix/LineReader.h"
#include "platform/posix/Signals.h"
#include "platform/posix/Terminal.h"
#include "platform/posix/TerminalSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

using posix::inForeground;
using posix::terminationRequest;
using posix::waitUntilReady;

// The terminal the keys come from, else -1.
int keyTerminal = -1;
Ending firstEnding = Ending::noTerminal;  // before startConsole: no console

void noteEnding(Ending ending)
{
    if (firstEnding == Ending::notYet)
        firstEnding = ending;
}

// Bytes the line editor read from the terminal past the end of its line,
// and those of a key read already.
console::ByteQueue typedBytes;

// A description of the program's own of the pipe, FIFO or device behind
// descriptor, opened anew for accessMode and without blocking: a read or a
// write that could wait does so in the one wait (waitUntilReady), with the
// requests let in, and never in the call itself. The descriptions the
// program shares with its shell keep their flags. Opened through
// /proc/self/fd, else, for a terminal, by its name, and kept for the rest
// of the run; -1 where none could be had (no /proc and no name, or no
// access to the file for this user).
int ownNonBlocking(int descriptor, int accessMode)
{
    struct Own {
        int descriptor = -1;
        int accessMode = 0;
        int fd = -1;
    };
    static Own owned[8];
    const Own* const known = std::find_if(std::begin(owned), std::end(owned), [&](const Own& own) {
        return own.descriptor == descriptor && own.accessMode == accessMode;
    });
    if (known != std::end(owned))
        return known->fd;
    Own* const slot =
        std::find_if(std::begin(owned), std::end(owned), [](const Own& own) { return own.descriptor < 0; });
    struct stat found {};
    if (slot == std::end(owned) || ::fstat(descriptor, &found) != 0)
        return -1;
    const int flags = accessMode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    auto sameFile = [&](int fd) {
        struct stat opened {};
        const bool same = fd >= 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == found.st_dev &&
                          opened.st_ino == found.st_ino && opened.st_rdev == found.st_rdev;
        if (!same && fd >= 0)
            ::close(fd);
        return same;
    };
    char byNumber[32];
    std::snprintf(byNumber, sizeof byNumber, "/proc/self/fd/%d", descriptor);
    int fd = ::open(byNumber, flags);
    if (!sameFile(fd)) {
        char name[PATH_MAX];
        fd = ::isatty(descriptor) != 0 && ::ttyname_r(descriptor, name, sizeof name) == 0 ? ::open(name, flags) : -1;
        if (!sameFile(fd))
            fd = -1;
    }
    *slot = Own{descriptor, accessMode, fd};
    return fd;
}

// How a read of the keys ended.
enum class KeyRead {
    taken,           // a byte, or a key
    request,         // a request to end came
    terminalFailed,  // the terminal failed or went away
};

// One more byte of the keys, appended to bytes.
KeyRead readKeyByte(std::string& bytes)
{
    for (;;) {
        if (!waitUntilReady(keyTerminal, POLLIN))
            return KeyRead::request;
        unsigned char code = 0;
        std::size_t count = 0;
        switch (posix::readOnce(keyTerminal, &code, 1, count)) {
        case posix::ReadEnd::bytes:
            bytes += static_cast<char>(code);
            return KeyRead::taken;
        case posix::ReadEnd::nothingYet:
            continue;
        case posix::ReadEnd::endOrFault:
            return KeyRead::terminalFailed;
        case posix::ReadEnd::request:
            return KeyRead::request;
        }
    }
}

// The next byte of the keys when it is there already, as the bytes of one
// key are: a terminal sends them together.
bool takeByteIfThere(std::string& bytes)
{
    pollfd watched{keyTerminal, POLLIN, 0};
    const timespec now{0, 0};
    unsigned char code = 0;
    std::size_t count = 0;
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0 ||
        posix::readOnce(keyTerminal, &code, 1, count) != posix::ReadEnd::bytes)
        return false;
    bytes += static_cast<char>(code);
    return true;
}

// The next key of those held or typed, at the front of typedBytes when
// taken. A paste that begins here is set aside for the lines.
KeyRead nextKey(console::Key& key, std::size_t& length)
{
    for (;;) {
        if (typedBytes.empty()) {
            const KeyRead got = readKeyByte(typedBytes.storage());
            if (got != KeyRead::taken)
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
            if (terminationRequest() != 0)
                return KeyRead::request;
            continue;
        }
        if (key.kind == console::Key::Kind::pasteEnd) {
            typedBytes.consume(length);
            continue;
        }
        return KeyRead::taken;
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
        if (!waitUntilReady(STDIN_FILENO, POLLIN))
            return 0;
        std::size_t count = 0;
        switch (posix::readOnce(STDIN_FILENO, buffer, size, count)) {
        case posix::ReadEnd::bytes:
            return count;
        case posix::ReadEnd::nothingYet:
            continue;
        case posix::ReadEnd::endOrFault:
        case posix::ReadEnd::request:
            return 0;
        }
    }
}

// How a write of all of a text ended.
enum class WriteEnd {
    written,  // all of it
    request,  // a request to end came first
    failed,   // the descriptor takes nothing more
};

// How a write waits for room.
enum class WriteWait {
    lettingRequestsIn,  // as long as no request comes
    briefly,            // a second at most, the requests held back
};

// How descriptor is written to without blocking in the call.
struct Writer {
    enum class Kind {
        direct,       // a regular file or a block device, or a description that does not block already
        socket,       // each send without blocking
        nonBlocking,  // fd is the program's own description, without blocking
        piecewise,    // none could be had: PIPE_BUF bytes at most, once there is room
    };
    Kind kind = Kind::direct;
    int fd = -1;
    bool terminal = false;
};

Writer writerFor(int descriptor)
{
    struct stat found {};
    if (::fstat(descriptor, &found) != 0)
        return {Writer::Kind::direct, descriptor, false};
    if (S_ISREG(found.st_mode) || S_ISBLK(found.st_mode) || (::fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0)
        return {Writer::Kind::direct, descriptor, false};
    if (S_ISSOCK(found.st_mode))
        return {Writer::Kind::socket, descriptor, false};
    const bool terminal = ::isatty(descriptor) != 0;
    const int own = ownNonBlocking(descriptor, O_WRONLY);
    return own >= 0 ? Writer{Writer::Kind::nonBlocking, own, terminal}
                    : Writer{Writer::Kind::piecewise, descriptor, terminal};
}

// Waits until descriptor has room; false when it had none in time, or
// once a request has come.
bool waitForRoom(int descriptor, WriteWait wait)
{
    if (wait == WriteWait::lettingRequestsIn)
        return waitUntilReady(descriptor, POLLOUT);
    for (;;) {
        pollfd watched{descriptor, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, 1000);
        if (ready >= 0 || errno != EINTR)
            return ready != 0;
    }
}

// A terminal that stops the writes of the background (TOSTOP) stops the
// program there until it is continued in the foreground: false once a
// request has come.
bool mayWriteTo(int terminal)
{
    termios settings{};
    while (!inForeground(terminal) && ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & TOSTOP) != 0) {
        switch (posix::stopAsTheTerminalWould(SIGTTOU)) {
        case posix::StopEnd::continued:
            continue;
        case posix::StopEnd::wentOn:
            return true;
        case posix::StopEnd::request:
            return false;
        }
    }
    return true;
}

// The writer of descriptor, found once: the program never changes what its
// descriptors stand for.
Writer writerOf(int descriptor)
{
    static Writer writers[8];
    if (descriptor < 0 || descriptor >= 8)
        return writerFor(descriptor);
    if (writers[descriptor].fd < 0)
        writers[descriptor] = writerFor(descriptor);
    return writers[descriptor];
}

// One write of as much of text as writer takes at once.
ssize_t writeSome(const Writer& writer, std::string_view text)
{
    switch (writer.kind) {
    case Writer::Kind::socket:
        return ::send(writer.fd, text.data(), text.size(), MSG_DONTWAIT);
    case Writer::Kind::piecewise:
        return ::write(writer.fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    case Writer::Kind::direct:
    case Writer::Kind::nonBlocking:
        break;
    }
    return ::write(writer.fd, text.data(), text.size());
}

// Writes all of text to descriptor: the dialogue's output, standard error
// or the terminal the line editor draws on. A write is never made that
// could block: where there is no room, the program waits for it.
WriteEnd writeAll(int descriptor, std::string_view text, WriteWait wait = WriteWait::lettingRequestsIn)
{
    const Writer writer = writerOf(descriptor);
    const bool requestsLetIn = wait == WriteWait::lettingRequestsIn;
    const WriteEnd waitEnded = requestsLetIn ? WriteEnd::request : WriteEnd::failed;
    while (!text.empty()) {
        if (requestsLetIn && (posix::takeHeldRequest() != 0 || (writer.terminal && !mayWriteTo(writer.fd))))
            return WriteEnd::request;
        if (writer.kind == Writer::Kind::piecewise && !waitForRoom(writer.fd, wait))
            return waitEnded;
        const ssize_t written = writeSome(writer, text);
        const int error = written < 0 ? errno : 0;
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
        else if ((error == EAGAIN || error == EWOULDBLOCK) && !waitForRoom(writer.fd, wait))
            return waitEnded;
        else if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)
            // A pipe without a reader has sent SIGPIPE: the request, not
            // the failure, is what ends the dialogue.
            return requestsLetIn && posix::takeHeldRequest() != 0 ? WriteEnd::request : WriteEnd::failed;
    }
    return WriteEnd::written;
}

}  // namespace

// ------------------------------------------------ for the line reader

namespace posix {

console::ByteQueue& typedAhead() { return typedBytes; }

bool waitForInput(int descriptor) { return waitUntilReady(descriptor, POLLIN, true); }

bool readIfThere(int descriptor, std::string& into)
{
    pollfd watched{descriptor, POLLIN, 0};
    const timespec now{0, 0};
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0)
        return false;
    const std::size_t before = into.size();
    into.resize(before + 4096);
    std::size_t count = 0;
    if (readOnce(descriptor, into.data() + before, 4096, count) != ReadEnd::bytes)
        count = 0;
    into.resize(before + count);
    return count > 0;
}

// A request that comes as the read is made waits for the next wait, so
// that the key or the block of input that came first is taken: a terminal
// is read through a description of the program's own without blocking
// (EAGAIN where its input was emptied meanwhile, by Ctrl-C say; the caller
// waits again). In the background, where a read of the terminal would stop
// the program (SIGTTIN), the program stops before it, with the requests let
// in, and the caller waits again once continued. Where no description of
// its own could be had, the terminal is read as it is: a read that finds
// the input emptied then waits for the next key, the requests held back.
ReadEnd readOnce(int descriptor, void* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    const bool terminal = ::isatty(descriptor) != 0;
    if (terminal && !inForeground(descriptor)) {
        switch (stopAsTheTerminalWould(SIGTTIN)) {
        case StopEnd::continued:
            return ReadEnd::nothingYet;
        case StopEnd::wentOn:
            break;
        case StopEnd::request:
            return ReadEnd::request;
        }
    }
    const int reader = terminal ? ownNonBlocking(descriptor, O_RDONLY) : -1;
    const ssize_t got = ::read(reader >= 0 ? reader : descriptor, buffer, size);
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return ReadEnd::bytes;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? ReadEnd::nothingYet
                                                                                  : ReadEnd::endOrFault;
}

bool sameTerminal(int one, int other)
{
    struct stat first {};
    struct stat second {};
    return ::isatty(one) != 0 && ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 && S_ISCHR(second.st_mode) &&
           first.st_rdev == second.st_rdev;
}

bool writeToTerminal(int descriptor, std::string_view text)
{
    // A terminal that takes nothing is given up on.
    return writeAll(descriptor, text) != WriteEnd::request;
}

void writeBriefly(int descriptor, std::string_view text) { writeAll(descriptor, text, WriteWait::briefly); }

bool holdStopsInTheForeground() { return holdStopsInTheForegroundOf(keyTerminal); }

const std::string& outputTail() { return platform::outputTail; }

void lineBreakDrawn() { platform::outputTail.clear(); }

}  // namespace posix

void startConsole()
{
    keyTerminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keyTerminal < 0 && ::isatty(STDIN_FILENO) != 0)
        keyTerminal = STDIN_FILENO;
    firstEnding = keyTerminal >= 0 ? Ending::notYet : Ending::noTerminal;
    posix::startSignals();
    // The line editor's settings stay on between lines: they go at the end.
    std::atexit(posix::restoreTerminalAtExit);
}

Ending ending() { return takeEndingRequest() != 0 ? Ending::signal : firstEnding; }

int readKeyCode(std::string& character)
{
    character.clear();
    if (ending() != Ending::notYet)
        return -1;
    const posix::KeyMode keyMode(keyTerminal);
    // What is left of a paste begun at a line is the lines', not the keys'.
    posix::setPasteAside(false);
    console::Key key;
    std::size_t length = 0;
    const KeyRead got = terminationRequest() != 0 ? KeyRead::request : nextKey(key, length);
    if (got == KeyRead::request)
        return -1;
    if (got == KeyRead::terminalFailed) {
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
    if (firstEnding == Ending::outputLost || terminationRequest() != 0)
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
    if (!posix::holdsTyped() && !inForeground(keyTerminal)) {
        if (!posix::holdStopsInTheForeground())
            return 0;
        if (!inForeground(keyTerminal)) {
            posix::letStopsIn();
            return readAsItComes(buffer, size);
        }
    }
    // Ctrl-Z stays held back from the wait through the line editor's start,
    // which changes the settings.
    return posix::readTypedLine(buffer, size);
}

bool writeOutput(std::string_view text)
{
    if (text.empty())
        return true;
    if (firstEnding == Ending::outputLost)
        return false;
    switch (writeAll(STDOUT_FILENO, text)) {
    case WriteEnd::written:
        noteOutput(text);  // what was shown: not what a request kept back
        return true;
    case WriteEnd::request:
        return false;
    case WriteEnd::failed:
        // A full disk, a closed descriptor, a pipe without a reader where
        // SIGPIPE is ignored: the dialogue cannot be shown any more.
        noteEnding(Ending::outputLost);
        return false;
    }
    return false;
}

bool outputIsTerminal()
{
    static const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    return terminal;
}

void writeError(std::string_view text)
{
    // On the terminal that shows standard output too, a message begins on a
    // row of its own, not after the prompt the dialogue stands at.
    if (!outputTail.empty() && outputIsTerminal() && posix::sameTerminal(STDOUT_FILENO, STDERR_FILENO)) {
        outputTail.clear();
        writeAll(STDERR_FILENO, "\n", WriteWait::briefly);
    }
    // Standard error may be the pipe that standard output has filled and
    // that nobody reads, or a terminal stopped with Ctrl-S: the message is
    // given up rather than keep the program from ending. It is written after
    // a request too (the rescue message): its wait lets none in.
    writeAll(STDERR_FILENO, text, WriteWait::briefly);
}

void keepOnCrash(void (*rescue)()) { posix::handlerShared.crashRescue = rescue; }

int takeEndingRequest() { return posix::takeHeldRequest(); }

void endBySignal(int signalNumber)
{
    posix::holdEverySignal();
    posix::restoreTerminal();
    posix::raiseWithDefault(signalNumber);
    ::_exit(128 + signalNumber);
}

}  // namespace platform
