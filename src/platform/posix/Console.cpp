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
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

using posix::callWithRequestsLetIn;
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

// A terminal is read through a description of the program's own, opened
// anew and non-blocking: Ctrl-C or Ctrl-\ empties the terminal's input
// between the wait that found it there and the read, and a read that then
// blocked would do so with the request held back, for ever. The
// descriptions the program shares with its shell keep their flags. -1
// where no such description could be had.
int nonBlockingReader(int descriptor)
{
    struct Reader {
        dev_t device = 0;
        int fd = -1;
    };
    static Reader readers[2];
    struct stat found {};
    if (::fstat(descriptor, &found) != 0)
        return -1;
    const Reader* known = std::find_if(std::begin(readers), std::end(readers), [&](const Reader& reader) {
        return reader.fd >= 0 && reader.device == found.st_rdev;
    });
    if (known != std::end(readers))
        return known->fd;
    char name[PATH_MAX];
    if (::ttyname_r(descriptor, name, sizeof name) != 0)
        return -1;
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_rdev != found.st_rdev) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    Reader* slot = readers[0].fd < 0 ? &readers[0] : &readers[1];
    if (slot->fd >= 0)
        ::close(slot->fd);
    *slot = Reader{found.st_rdev, fd};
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
        ssize_t got = 0;
        int error = 0;
        unsigned char code = 0;
        if (!posix::readOnce(keyTerminal, &code, 1, got, error))
            return KeyRead::request;
        if (got == 1) {
            bytes += static_cast<char>(code);
            return KeyRead::taken;
        }
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return KeyRead::terminalFailed;
    }
}

// The next byte of the keys when it is there already, as the bytes of one
// key are: a terminal sends them together.
bool takeByteIfThere(std::string& bytes)
{
    pollfd watched{keyTerminal, POLLIN, 0};
    const timespec now{0, 0};
    unsigned char code = 0;
    ssize_t got = 0;
    int error = 0;
    if (::ppoll(&watched, 1, &now, nullptr) != 1 || (watched.revents & POLLIN) == 0 ||
        !posix::readOnce(keyTerminal, &code, 1, got, error) || got != 1)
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
        ssize_t got = 0;
        int error = 0;
        if (!posix::readOnce(STDIN_FILENO, buffer, size, got, error))
            return 0;
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return 0;  // end of input, or an error taken as such
    }
}

// How a write of all of a text ended.
enum class WriteEnd {
    written,  // all of it
    request,  // a request to end came first
    failed,   // the descriptor takes nothing more
};

// Writes all of text to descriptor, the dialogue's output or the terminal
// the line editor draws on, with the requests let in.
WriteEnd writeAll(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = 0;
        int error = 0;
        auto writeBlock = [&] {
            written = ::write(descriptor, text.data(), text.size());
            error = errno;
        };
        if (!callWithRequestsLetIn(writeBlock))
            return WriteEnd::request;
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
        else if (written == 0 || (error != EINTR && error != EAGAIN))
            return WriteEnd::failed;
        else if (error == EAGAIN && !waitUntilReady(descriptor, POLLOUT))
            return WriteEnd::request;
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
    ssize_t got = 0;
    int error = 0;
    if (!readOnce(descriptor, into.data() + before, 4096, got, error))
        got = 0;
    into.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
    return got > 0;
}

// A request that comes as the read is made waits for the next wait, so
// that the key or the block of input that came first is taken: a terminal
// is read without blocking (EAGAIN where its input was emptied meanwhile;
// the caller waits again). In the background, where the read of a
// terminal stops the program (SIGTTIN) until it is continued, and where
// the terminal could not be opened anew, the requests are let in around it.
bool readOnce(int descriptor, void* buffer, std::size_t size, ssize_t& got, int& error)
{
    const bool terminal = ::isatty(descriptor) != 0;
    const int reader = terminal ? nonBlockingReader(descriptor) : -1;
    auto readBlock = [&] {
        got = ::read(reader >= 0 ? reader : descriptor, buffer, size);
        error = errno;
    };
    if (terminal && (reader < 0 || !inForeground(keyTerminal)))
        return callWithRequestsLetIn(readBlock);
    readBlock();
    return true;
}

bool writeToTerminal(int descriptor, std::string_view text)
{
    // A terminal that takes nothing is given up on.
    return writeAll(descriptor, text) != WriteEnd::request;
}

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

Ending ending() { return pendingTermination() != 0 ? Ending::signal : firstEnding; }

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
    noteOutput(text);
    if (text.empty())
        return true;
    if (firstEnding == Ending::outputLost)
        return false;
    switch (writeAll(STDOUT_FILENO, text)) {
    case WriteEnd::written:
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
    // Standard error may be the pipe that standard output has filled and
    // that nobody reads: the message is given up rather than keep the
    // program from ending. Pieces of the least PIPE_BUF fit where there is
    // room at all. It is written after a request too (the rescue message):
    // its wait lets none in.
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

void keepOnCrash(void (*rescue)()) { posix::handlerShared.crashRescue = rescue; }

int pendingTermination() { return posix::takeHeldRequest(); }

void endBySignal(int signalNumber)
{
    posix::holdEverySignal();
    posix::restoreTerminal();
    posix::raiseWithDefault(signalNumber);
    ::_exit(128 + signalNumber);
}

}  // namespace platform
