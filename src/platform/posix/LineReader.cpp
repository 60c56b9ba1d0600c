#include "platform/posix/LineReader.h"

#include "console/Keys.h"
#include "console/LineEditor.h"
#include "platform/posix/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::posix {
namespace {

constexpr std::size_t blockSize = std::size_t{64} * 1024;

// A terminal the system knows (a terminfo entry for TERM): it takes the
// usual control sequences. TERM dumb, unset or unknown gets one row that
// scrolls sideways, drawn with backspaces and spaces alone.
bool terminalIsKnown()
{
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0 || std::strchr(term, '/') != nullptr)
        return false;
    std::string directories;
    if (const char* own = std::getenv("TERMINFO"))
        directories.append(own).append(":");
    if (const char* home = std::getenv("HOME"))
        directories.append(home).append("/.terminfo:");
    if (const char* list = std::getenv("TERMINFO_DIRS"))
        directories.append(list).append(":");
    directories += "/etc/terminfo:/lib/terminfo:/usr/share/terminfo:/usr/lib/terminfo";
    const std::string name(term);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string directory = directories.substr(start, end - start);
        start = end + 1;
        if (directory.empty())
            continue;
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            std::string entry = directory;
            entry.append("/").append(sub).append("/").append(name);
            if (::access(entry.c_str(), R_OK) == 0)
                return true;
        }
    }
    return false;
}

class LineReader {
public:
    LineReader()
    {
        console::useUtf8Widths();
        // The echo goes to the terminal lines are typed at, where it can be
        // written; else to the controlling one.
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        echoFd = (flags & O_ACCMODE) == O_RDWR ? STDIN_FILENO : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (echoFd < 0)
            echoFd = STDIN_FILENO;
        // The prompt the program wrote stands on this terminal: the editor
        // may write it again with the line.
        promptOnScreen = sameTerminal(STDOUT_FILENO, STDIN_FILENO);
        known = terminalIsKnown();
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader() = default;

    std::size_t read(char* buffer, std::size_t size)
    {
        if (restNext == rest.size() && !restBreak && !editLine())
            return 0;
        std::size_t length = std::min(size, rest.size() - restNext);
        std::memcpy(buffer, rest.data() + restNext, length);
        restNext += length;
        if (restNext == rest.size()) {
            if (restBreak && length < size) {
                buffer[length++] = '\n';
                restBreak = false;
            }
            if (!restBreak) {
                std::string().swap(rest);
                restNext = 0;
            }
        }
        return length;
    }

    [[nodiscard]] bool holdsTyped() const
    {
        return restNext < rest.size() || restBreak || feed.holdsPasted() || !typedAhead().empty();
    }

    void setPasteAside(bool pasteBegins)
    {
        sendEcho();
        if (pasteBegins)
            feed.pasteBegins();
        while (!feed.setPasteAside(typedAhead())) {
            if (!waitForInput(STDIN_FILENO))
                return;
            takeRedrawNotices();
            if (!readMore())
                return;
        }
    }

private:
    using Step = console::LineFeed::Step;

    bool editLine()
    {
        if (!holdStopsInTheForeground())
            return false;
        useLineMode(echoFd, known);
        letStopsIn();
        takeRedrawNotices();  // of a stop before the line: nothing drawn yet
        editor.begin();
        const bool rows = known && promptOnScreen;
        view.begin(outputTail(), rows ? console::LineView::Mode::rows : console::LineView::Mode::sideways, width());
        feed.lineTaken();
        for (;;) {
            Step step = Step::goesOn;
            try {
                step = feed.take(typedAhead(), moreNow, sink());
                draw();
            } catch (const std::bad_alloc&) {
                // The line does not fit: it is given up, and the rest of it
                // up to its line break passed over, as an empty line.
                editor.dropLine();
                feed.refuseLine();
                continue;
            }
            if (step == Step::lineDone) {
                view.finish(editor, sink());
                lineBreakDrawn();
                std::string line = editor.takeLine();
                rest.swap(line);
                restNext = 0;
                restBreak = true;
                if (feed.refused())
                    rest.clear();
                feed.lineTaken();
                // Drawn on a terminal that shows nothing else of the program,
                // the echo of lines pasted one after another goes out with
                // the next wait, or before a key: not one write a line.
                return promptOnScreen ? sendEcho() : true;
            }
            if (step == Step::endOfInput) {
                sendEcho();
                return false;
            }
            if (!sendEcho() || !waitForInput(STDIN_FILENO)) {
                endedByRequest();
                return false;
            }
            const RedrawNotices notices = takeRedrawNotices();
            if (notices.resized)
                view.resize(editor, sink(), width());
            if (notices.stopped)
                view.redraw(editor, sink(), false);
            if (!notices.stopped && !notices.resized && !readMore()) {
                sendEcho();
                return false;
            }
        }
    }

    // A block of what was typed, appended to the bytes held; false at the
    // end of input, on an error, or once a request has come.
    bool readMore()
    {
        for (;;) {
            std::string& into = typedAhead().storage();
            const std::size_t before = into.size();
            into.resize(before + blockSize);
            std::size_t count = 0;
            const ReadEnd end = readOnce(STDIN_FILENO, into.data() + before, blockSize, count);
            into.resize(before + count);
            if (end != ReadEnd::nothingYet)
                return end == ReadEnd::bytes;
            if (!waitForInput(STDIN_FILENO))
                return false;
        }
    }

    void draw() { view.update(editor, sink()); }

    console::LineView::Sink& sink()
    {
        if (!echoSink)
            echoSink = [this](std::string_view bytes) {
                echo.append(bytes);
                if (echo.size() >= blockSize)
                    sendEcho();
            };
        return echoSink;
    }

    bool sendEcho()
    {
        const bool sent = writeToTerminal(echoFd, echo);
        echo.clear();
        return sent;
    }

    // A message that comes now (the rescue copy's, say) begins on a row of
    // its own, not after the line typed so far.
    void endedByRequest()
    {
        if (view.drewAnything() || (promptOnScreen && !outputTail().empty())) {
            echo += "\r\n";
            if (promptOnScreen)
                lineBreakDrawn();
        }
        // As far as the terminal takes it: the program is ending.
        writeBriefly(echoFd, echo);
        echo.clear();
    }

    [[nodiscard]] int width() const
    {
        winsize size{};
        if (::ioctl(echoFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
        return 80;
    }

    int echoFd = -1;
    bool promptOnScreen = false;
    bool known = false;
    console::History history;
    console::LineEditor editor{history};
    console::LineView view;
    console::LineView::Sink echoSink;
    std::string echo;          // drawn, not written yet
    std::string rest;          // of the line entered, not handed out yet
    std::size_t restNext = 0;  // what of it is handed out
    bool restBreak = false;    // its line break is still to be handed out
    console::LineFeed feed{editor, view};
    const console::LineFeed::MoreNow moreNow = [](std::string& into) { return readIfThere(STDIN_FILENO, into); };
};

LineReader* existing = nullptr;

LineReader& reader()
{
    static LineReader lineReader;
    existing = &lineReader;
    return lineReader;
}

}  // namespace

std::size_t readTypedLine(char* buffer, std::size_t size) { return reader().read(buffer, size); }

bool holdsTyped() { return reader().holdsTyped(); }

void setPasteAside(bool pasteBegins)
{
    if (existing != nullptr || pasteBegins)
        reader().setPasteAside(pasteBegins);
}

}  // namespace platform::posix
