// Standard input on the terminal: lines typed one by one, each only once its
// prompt is on the screen, as a person types them, and the terminal's
// end-of-input key (Ctrl-D) ending an entry while later reads still wait for
// new lines. The editing commands' tables are in tests/DialogueCases.cpp.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace dialogue;
using testsupport::expectSession;
using testsupport::finish;
using testsupport::PrintTo;

namespace {

SessionOptions stdinOnTerminal()
{
    return SessionOptions{.terminal = TerminalSetup::linesTyped, .environment = {"TERM=xterm"}};
}

// Waits until the line editor has the terminal: no canonical input and no
// extended input processing (key mode keeps the latter). Text typed before
// that would meet the terminal's own line editing.
[[nodiscard]] bool waitForLineEditor(PtySession& session)
{
    for (int tries = 0; tries < 2000; ++tries) {
        const termios now = session.terminalSettings();
        if ((now.c_lflag & (ICANON | IEXTEN)) == 0)
            return true;
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    }
    return false;
}

// Looks again every 5 ms, for at most 10 s, until ready answers true; the
// terminal's output is taken meanwhile. What ready answers last.
template <typename Ready>
bool eventually(PtySession& session, Ready ready)
{
    for (int tries = 0; tries < 2000 && !ready(); ++tries)
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    return ready();
}

// Key mode exactly, not the line editor's settings (which clear canonical
// input too).
[[nodiscard]] bool waitForKeyModeExactly(PtySession& session)
{
    const termios keyMode = testsupport::keyModeOf(session.initialSettings());
    for (int tries = 0; tries < 2000; ++tries) {
        if (sameSettings(session.terminalSettings(), keyMode))
            return true;
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    }
    return false;
}

// Standard output into a FIFO that the test reads when it chooses and can
// fill, so that the program's next write waits: it is then held between
// two lines.
class OutputFifo {
public:
    explicit OutputFifo(const std::filesystem::path& at) : path(at.string())
    {
        if (::mkfifo(path.c_str(), 0600) == 0) {
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
    }
    OutputFifo(const OutputFifo&) = delete;
    OutputFifo& operator=(const OutputFifo&) = delete;
    ~OutputFifo()
    {
        for (const int fd : {reader, filler})
            if (fd >= 0)
                ::close(fd);
    }

    [[nodiscard]] bool usable() const { return reader >= 0 && filler >= 0; }

    // Reads what is there; the filling comes back out first and is dropped.
    void drain()
    {
        char buffer[65536];
        for (ssize_t got = 0; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
            std::string_view piece(buffer, static_cast<std::size_t>(got));
            const std::size_t dropped = std::min(piece.size(), filled);
            filled -= dropped;
            piece.remove_prefix(dropped);
            text.append(piece);
        }
    }

    // Fills the FIFO to the last byte: the program's next write waits.
    void fill()
    {
        const std::string block(4096, '-');
        for (std::size_t size : {block.size(), std::size_t{1}}) {
            for (ssize_t written = 0; (written = ::write(filler, block.data(), size)) > 0;)
                filled += static_cast<std::size_t>(written);
        }
    }

    bool waitFor(std::string_view part)
    {
        for (int tries = 0; tries < 2000; ++tries) {
            drain();
            if (text.find(part) != std::string::npos)
                return true;
            pollfd watched{reader, POLLIN, 0};
            ::poll(&watched, 1, 5);
        }
        return false;
    }

    const std::string path;
    std::string text;  // written by the program, the filling left out

private:
    int reader = -1;
    int filler = -1;
    std::size_t filled = 0;
};

// Where the program waits, as /proc shows it.
std::string waitChannel(pid_t pid)
{
    std::ifstream channel("/proc/" + std::to_string(pid) + "/wchan");
    std::string name;
    std::getline(channel, name);
    return name;
}

// The session the tests of the line editor and of job control run: the
// program with standard input on the terminal, in a directory of its own
// (where its rescue copy goes), its standard output where the options say,
// in a file or in a FIFO the test fills; and the steps of those tests. Under
// a shell (underAShell), it runs in a process group of its own that its
// parent moves between the foreground and the background as a shell does.
class EditingSession {
public:
    enum class Output { asTheOptionsSay, file, fifo };

    explicit EditingSession(SessionOptions options = stdinOnTerminal(), Output output = Output::asTheOptionsSay)
        : fifo(output == Output::fifo ? std::make_unique<OutputFifo>(directory / "output") : nullptr),
          session(placed(std::move(options), output))
    {}

    // Stopped by Ctrl-Z, and moved by its parent as a shell moves a job.
    static SessionOptions underAShell(SessionOptions options = stdinOnTerminal())
    {
        options.ownProcessGroup = true;
        options.parentActsAsShell = true;
        return options;
    }

    // A, and the line editor waits for the first line.
    void startAppending()
    {
        session.pressKey('A');
        ASSERT_TRUE(session.waitForOutput("[0]:"));
        ASSERT_TRUE(waitForLineEditor(session));
    }

    // Types text, then waits for the prompt of line next and the line editor.
    void typeLines(std::string_view text, std::size_t next)
    {
        session.type(text);
        ASSERT_TRUE(session.waitForOutput(cat("[", number(next), "]:")));
        ASSERT_TRUE(waitForLineEditor(session));
    }

    // Ends the entry of A with "." and quits: the program wrote the lines
    // stored as A's dialogue and ended with status 0.
    void expectAppendedAndQuit(const Lines& stored)
    {
        session.type(".\r");
        session.pressKeys(" Q");
        expectSession(finish(session), cat(append({}, stored), quit()));
    }

    // The same with standard output in the FIFO, whose prompts the terminal
    // does not show: each key is typed once key mode is on.
    void expectAppendedAndQuitIntoTheFifo(const Lines& stored)
    {
        session.type(".\r");
        ASSERT_TRUE(waitForKeyModeExactly(session));
        session.type(" ");
        fifo->drain();
        ASSERT_TRUE(waitForKeyModeExactly(session));
        session.type("Q");
        EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
        fifo->drain();
        EXPECT_EQ(fifo->text, cat(append({}, stored), quit()));
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }

    // After Ctrl-Z (or SIGTSTP): waits until the program is stopped and the
    // shell has the terminal again.
    void waitUntilStoppedInTheBackground()
    {
        ASSERT_TRUE(session.waitUntilStopped());
        ASSERT_TRUE(eventually(session, [&] { return !session.inForeground(); }));
    }

    // bg: until the program goes on in the background.
    void continueInTheBackground()
    {
        session.background();
        eventually(session, [&] { return !session.isStopped(); });
    }

    // kill %1 as a shell sends it: the request, then SIGCONT. The program
    // ends by the request, and the terminal's settings are as found.
    void expectEndedBy(int request)
    {
        session.sendSignal(request);
        session.sendSignal(SIGCONT);
        const int status = session.waitForExit();
        EXPECT_TRUE(killedBy(status, request)) << "wait status " << status;
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }

    // Brings the program to wait for a line at A in the background with
    // nothing typed held: its output, in the FIFO, could not be written when
    // Ctrl-Z came (after the key A, or after a first line "one"), then bg and
    // its output let through. Once it waits there, stopped or for the
    // terminal, the settings are the shell's. A program started in the
    // background (&) is brought to the foreground (fg) for the menu first.
    void waitForALineInTheBackground(bool lineBefore, bool startedInBackground = false)
    {
        ASSERT_TRUE(fifo->waitFor(choicePrompt));
        if (startedInBackground) {
            EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
            session.foreground();
        }
        ASSERT_TRUE(waitForKeyModeExactly(session));
        if (lineBefore) {
            session.type("A");
            ASSERT_TRUE(waitForLineEditor(session));
            ASSERT_TRUE(fifo->waitFor("[0]:"));
            fifo->fill();
            session.type("one\r");
        } else {
            fifo->fill();
            session.type("A");
        }
        // The key or the line is taken, and the prompt after it cannot be
        // written. (The line editor's settings stay on between lines.)
        ASSERT_NO_FATAL_FAILURE(waitUntilHeldInAWrite());
        session.type("\x1a");
        ASSERT_NO_FATAL_FAILURE(waitUntilStoppedInTheBackground());
        continueInTheBackground();
        ASSERT_TRUE(fifo->waitFor(lineBefore ? "[1]:" : "[0]:"));
        waitForTheNextLineInTheBackground();
        EXPECT_FALSE(session.inForeground());
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }

    // Until the program waits for room in the full FIFO.
    void waitUntilHeldInAWrite()
    {
        ASSERT_TRUE(eventually(session, [&] { return waitsForRoomIn(session.pid(), STDOUT_FILENO); }))
            << waitChannel(session.pid());
    }

    // Until the program, in the background, waits for the next line there,
    // stopped or for the terminal, its output taken meanwhile.
    void waitForTheNextLineInTheBackground()
    {
        eventually(session, [&] {
            fifo->drain();
            return session.isStopped() || waitChannel(session.pid()).find("poll") != std::string::npos;
        });
    }

    // The rescue copy, where there is one.
    [[nodiscard]] std::optional<std::string> rescued() const
    {
        return testsupport::readFile(directory / "interpreter-interface.hup");
    }

    // What the program wrote into its output file.
    [[nodiscard]] std::optional<std::string> outputFileText() const
    {
        return testsupport::readFile(directory / "output");
    }

    const testsupport::TempDirectory directory;
    const std::unique_ptr<OutputFifo> fifo;  // with Output::fifo
    PtySession session;

private:
    [[nodiscard]] SessionOptions placed(SessionOptions options, Output output) const
    {
        options.workDirectory = directory.path().string();
        if (output == Output::file)
            options.outputFile = (directory / "output").string();
        else if (output == Output::fifo)
            options.outputFile = fifo->path;
        return options;
    }
};

class EditTerminal : public ::testing::Test {
protected:
    PtySession session{stdinOnTerminal()};
    std::string expected;
    const std::string endOfInput = std::string(1, static_cast<char>(session.initialSettings().c_cc[VEOF]));

    // Waits until everything expected so far is written, the prompt last,
    // then types text.
    void typeAfter(const std::string& more, std::string_view text)
    {
        expected += more;
        ASSERT_TRUE(session.waitForOutput(expected)) << "output so far:\n" << session.output();
        ASSERT_TRUE(waitForLineEditor(session));
        session.type(text);
    }

    void expectEnd(const std::string& rest)
    {
        expected += rest;
        expectSession(finish(session), expected);
    }
};

TEST_F(EditTerminal, AppendAndInsertAsTyped)
{
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[0]:"), "a\n"));
    // The empty line gets no prompt of its own; c is line 1.
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", "\nc\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKey(' ');
    expected += cat(listing({"a", "c"}), trailer(rowFor('A').label));
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('I'), insertQuestion), "1\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat("\n", insertIntro, "[1]:"), "b\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKeys(" C Q");
    expectEnd(cat(listing({"a", "b", "c"}), trailer(rowFor('I').label), display({"a", "b", "c"}), quit()));
}

// Ctrl-D ends the entry of A and of I like ".", keeping the lines typed; it
// is no end of input for good: the commands after it read new lines.
TEST_F(EditTerminal, EndOfInputKeyEndsEntryAndLaterLinesAreRead)
{
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[0]:"), "a\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", endOfInput));
    session.pressKey(' ');
    expected += cat(listing({"a"}), trailer(rowFor('A').label));
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('I'), insertQuestion), "0\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat("\n", insertIntro, "[0]:"), "top\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", endOfInput));
    session.pressKey(' ');
    expected += cat(listing({"top", "a"}), trailer(rowFor('I').label));
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[2]:"), "second\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[3]:", ".\n"));
    session.pressKeys(" C Q");
    expectEnd(
        cat(listing({"top", "a", "second"}), trailer(rowFor('A').label), display({"top", "a", "second"}), quit()));
}

// ------------------------------------------------------- the line editor

struct EditCase {
    const char* name;
    std::string typed;   // at the prompt [0]:, Enter included
    std::string stored;  // the line A keeps
};

const std::string longLine(5000, 'x');

const EditCase editCases[] = {
    {"LeftThenText", "ab\x1b[DX\r", "aXb"},
    {"RightAfterLeft", "abc\x1b[D\x1b[D\x1b[CX\r", "abXc"},
    {"LeftInApplicationMode", "ab\x1bODX\r", "aXb"},
    {"Home", "abc\x1b[HX\r", "Xabc"},
    {"HomeOfTheLinuxConsole", "abc\x1b[1~X\r", "Xabc"},
    {"HomeThenEnd", "abc\x1b[H\x1b[FX\r", "abcX"},
    {"EndOfTheLinuxConsole", "abc\x1b[H\x1b[4~X\r", "abcX"},
    {"Delete", "abc\x1b[D\x1b[D\x1b[3~\r", "ac"},
    {"Backspace", "abc\x7f\r", "ab"},
    {"LeftOverACharacterOfTwoBytes", "a\xc3\xa9\x1b[DX\r", "aX\xc3\xa9"},
    {"BackspaceOverACharacterOfThreeBytes", "a\xe2\x82\xac\x7f\r", "a"},
    {"ALineLongerThanTheTerminalHolds", cat(longLine, "\r"), longLine},
};

class LineEditing : public ::testing::TestWithParam<EditCase> {};

// The line is edited on the terminal and kept as edited; standard output
// (a pipe) gets the dialogue alone, none of the editing echo.
TEST_P(LineEditing, KeepsTheLineAsEdited)
{
    EditingSession editing;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    editing.session.paste(GetParam().typed);
    ASSERT_TRUE(editing.session.waitForOutput("[1]:"));
    ASSERT_TRUE(waitForLineEditor(editing.session));
    editing.expectAppendedAndQuit({GetParam().stored});
}

INSTANTIATE_TEST_SUITE_P(Editing, LineEditing, ::testing::ValuesIn(editCases), testsupport::caseName);

// Up recalls the lines typed earlier in this run, the latest first; Down
// goes back towards the latest.
TEST(Editing, UpAndDownRecallTheLinesTypedBefore)
{
    EditingSession editing;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("first\r", 1));
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("second\r", 2));
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("\x1b[A\x1b[A!\r", 3));
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("\x1b[A\x1b[A\x1b[A\x1b[B\r", 4));
    editing.expectAppendedAndQuit({"first", "second", "first!", "second"});
}

// A block pasted at A arrives in one piece: every line of it is taken.
TEST(Editing, APastedBlockIsTakenWhole)
{
    EditingSession editing;
    PtySession& session = editing.session;
    Lines lines;
    std::string block;
    for (int i = 0; i < 300; ++i) {
        lines.push_back("line " + std::to_string(i));
        block += lines.back() + "\r";
    }
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.paste(block);
    // The last line is taken with nothing typed after it.
    ASSERT_TRUE(session.waitForOutput("[300]:")) << session.output().substr(session.output().rfind('['));
    ASSERT_TRUE(waitForLineEditor(session));
    editing.expectAppendedAndQuit(lines);
}

// With standard output a file, the file gets the dialogue alone: the
// editing echo goes to the terminal. The file's prompts cannot be watched,
// so the text is typed once the terminal is set for it.
TEST(Editing, TheEchoGoesToTheTerminalNeverIntoAFile)
{
    EditingSession editing(stdinOnTerminal(), EditingSession::Output::file);
    PtySession& session = editing.session;
    ASSERT_TRUE(waitForKeyModeExactly(session));
    session.type("A");
    ASSERT_TRUE(waitForLineEditor(session));
    session.type("ab\x1b[DX\r.\r");
    ASSERT_TRUE(waitForKeyModeExactly(session));
    session.type(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(editing.outputFileText(), cat(append({}, {"aXb"}), quit()));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// Ctrl-Z while a line is edited, twice in a row: each stop gives the
// terminal back as it was found, and each continuation brings the line
// editor back and draws the line again, the text typed so far kept. (The
// terminal throws away what was typed but not read when Ctrl-Z comes, so
// the text is typed and shown before.)
TEST(Editing, EachCtrlZGivesTheTerminalBackAndTheLineGoesOn)
{
    SessionOptions options = stdinOnTerminal();
    options.terminal = TerminalSetup::linesTypedOutputShown;
    options.rows = 120;
    options.ownProcessGroup = true;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type("ab");
    ASSERT_TRUE(eventually(session, [&] { return session.cursorRow() == "[0]:ab"; })) << session.screen();
    for (int stop = 1; stop <= 2; ++stop) {
        session.type("\x1a");
        ASSERT_TRUE(session.waitUntilStopped()) << "stop " << stop;
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings())) << "stop " << stop;
        session.sendSignal(SIGCONT);
        ASSERT_TRUE(waitForLineEditor(session)) << "stop " << stop;
        // Drawn again from the start of the row, the prompt with it.
        ASSERT_TRUE(session.waitForOutput("\r[0]:ab", stop)) << "stop " << stop;
        EXPECT_EQ(session.cursorRow(), "[0]:ab") << session.screen();
    }
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("c\r", 1));
    session.type(".\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    const std::string screen = session.screen();
    EXPECT_NE(screen.find("The source code numbered in lines\n[0]:abc\n"), std::string::npos) << screen;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// How a session ends while the line editor has the terminal: a key that
// interrupts or quits, a request to end, or a crash signal.
struct EndCase {
    const char* name;
    const char* typed;  // typed at the line, or nothing
    int signalNumber;   // sent, or the key's signal
};

const EndCase endCases[] = {
    {"CtrlC", "\x03", SIGINT}, {"CtrlBackslash", "\x1c", SIGQUIT}, {"Terminate", "", SIGTERM}, {"HangUp", "", SIGHUP},
    {"User1", "", SIGUSR1},    {"Segmentation", "", SIGSEGV},
};

class EndedWhileEditing : public ::testing::TestWithParam<EndCase> {};

// Every way out puts the terminal back as it was found, the line editor's
// settings taken off, and keeps the lines taken before.
TEST_P(EndedWhileEditing, LeavesTheTerminalAsFound)
{
    EditingSession editing;
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("kept\r", 1));
    session.type("half a line");
    if (*GetParam().typed != '\0')
        session.type(GetParam().typed);
    else
        session.sendSignal(GetParam().signalNumber);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, GetParam().signalNumber)) << "wait status " << status;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    EXPECT_EQ(editing.rescued(), "kept\n");
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
}

INSTANTIATE_TEST_SUITE_P(Editing, EndedWhileEditing, ::testing::ValuesIn(endCases), testsupport::caseName);

// Ctrl-C or Ctrl-\ typed right after a key or a part of a line: the signal
// key empties the terminal's input, and where it does so between the wait
// that found the input there and the read (the fault library holds that
// read until the signal is pending), the read finds nothing to take.
struct EmptiedCase {
    const char* name;
    bool atTheLine;  // else at "Press any key to continue."
    const char* typed;
    int signalNumber;
};

const EmptiedCase emptiedCases[] = {
    {"LineThenCtrlC", true, "\x03", SIGINT},
    {"LineThenCtrlBackslash", true, "\x1c", SIGQUIT},
    {"KeyThenCtrlC", false, "\x03", SIGINT},
    {"KeyThenCtrlBackslash", false, "\x1c", SIGQUIT},
};

class InputEmptiedBeforeTheRead : public ::testing::TestWithParam<EmptiedCase> {};

// The program ends by the signal all the same, instead of waiting in the
// read with the signal held back, and keeps its lines.
TEST_P(InputEmptiedBeforeTheRead, StillEndsByTheSignal)
{
    if (!testsupport::faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library takes no effect in this build";
    const EmptiedCase& param = GetParam();
    const testsupport::TempDirectory directory;
    const std::string arm = (directory.path() / "arm").string();
    const std::string stalled = (directory.path() / "stalled").string();
    SessionOptions options = stdinOnTerminal();
    options.workDirectory = (directory.path() / "work").string();
    std::filesystem::create_directory(options.workDirectory);
    options.environment = testsupport::faultEnvironment(
        {"TERM=xterm", "FAULT_TERMINAL_ARM=" + arm, "FAULT_STALL_MARK=" + stalled, "FAULT_STALL_UNTIL=signal"});
    PtySession session(options);
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    ASSERT_TRUE(waitForLineEditor(session));
    session.type("kept\r");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    ASSERT_TRUE(waitForLineEditor(session));
    if (!param.atTheLine) {
        session.type(".\r");
        ASSERT_TRUE(session.waitForOutput(keyPrompt));
        ASSERT_TRUE(waitForKeyModeExactly(session));
    }
    std::ofstream{arm}.put('\n');
    session.type(param.atTheLine ? "half a line" : "X");
    ASSERT_TRUE(eventually(session, [&] { return ::access(stalled.c_str(), F_OK) == 0; }))
        << "no read of the terminal was held";
    session.type(param.typed);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, param.signalNumber)) << "wait status " << status;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    EXPECT_EQ(testsupport::readFile(directory.path() / "work" / "interpreter-interface.hup"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Editing, InputEmptiedBeforeTheRead, ::testing::ValuesIn(emptiedCases), testsupport::caseName);

// Stopped by Ctrl-Z while a line is edited, then continued in the
// background (bg): a termination request (kill %1) ends it with its lines
// kept, and the shell's settings stay on the terminal.
TEST(Editing, ATerminationRequestEndsALineEditContinuedInTheBackground)
{
    EditingSession editing(EditingSession::underAShell());
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("kept\r", 1));
    session.type("\x1a");
    ASSERT_NO_FATAL_FAILURE(editing.waitUntilStoppedInTheBackground());
    editing.continueInTheBackground();
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    editing.expectEndedBy(SIGTERM);
    EXPECT_EQ(editing.rescued(), "kept\n");
}

// Stopped while it still has lines of a paste to take, then sent a
// termination request (kill %1: SIGTERM, then SIGCONT, the shell holding
// the terminal): it ends by the request with the lines taken so far kept,
// instead of stopping again as the line editor puts the settings back in
// the background.
TEST(Editing, ATerminationRequestEndsAPasteStoppedHalfWay)
{
    EditingSession editing(EditingSession::underAShell());
    PtySession& session = editing.session;
    std::string block;
    for (int i = 0; i < 6000; ++i)
        block += cat("    total = total + value_", number(i), " * factor; // step\r");
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.paste(block);
    // Right away: the program has the last block it read still to take.
    session.sendSignal(SIGTSTP);
    ASSERT_NO_FATAL_FAILURE(editing.waitUntilStoppedInTheBackground());
    editing.expectEndedBy(SIGTERM);
    // The lines kept are the first ones pasted, each whole.
    const std::string kept = editing.rescued().value_or("");
    std::string pasted = block;
    std::replace(pasted.begin(), pasted.end(), '\r', '\n');
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(pasted.substr(0, kept.size()), kept);
    EXPECT_EQ(kept.back(), '\n');
}

// Ctrl-Z while lines pasted at A are still to be taken, the program between
// two of them; bg, then fg, then a line typed: every line comes once, in the
// order typed, the pasted ones first.
TEST(Editing, LinesPastedBeforeAStopComeInOrderAfterBgAndFg)
{
    EditingSession editing(EditingSession::underAShell(), EditingSession::Output::fifo);
    PtySession& session = editing.session;
    OutputFifo& output = *editing.fifo;
    ASSERT_TRUE(output.usable());
    ASSERT_TRUE(waitForKeyModeExactly(session));
    session.type("A");
    ASSERT_TRUE(waitForLineEditor(session));
    ASSERT_TRUE(output.waitFor("[0]:"));
    output.fill();
    session.type("one\rtwo\rthree\r");
    // The first line is taken and the prompt of the next cannot be written:
    // the program holds the rest. (The line editor's settings stay on
    // between lines.)
    ASSERT_NO_FATAL_FAILURE(editing.waitUntilHeldInAWrite());
    session.type("\x1a");
    ASSERT_NO_FATAL_FAILURE(editing.waitUntilStoppedInTheBackground());
    editing.continueInTheBackground();
    output.drain();
    // In the background it goes on to the next line: it waits there, stopped
    // or for the terminal, and leaves the settings alone.
    editing.waitForTheNextLineInTheBackground();
    ASSERT_TRUE(output.waitFor("[1]:"));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.foreground();
    session.type("four\r");
    ASSERT_TRUE(output.waitFor("[4]:")) << output.text;
    ASSERT_TRUE(waitForLineEditor(session));
    editing.expectAppendedAndQuitIntoTheFifo({"one", "two", "three", "four"});
}

struct BackgroundWaitCase {
    const char* name;
    bool lineBefore;           // "one" taken before the stop
    bool startedInBackground;  // by &, then fg for the menu
    std::string typed;         // after fg, Enter included
    std::string stored;        // the line A keeps of it
};

const BackgroundWaitCase backgroundWaitCases[] = {
    {"LongLineAsTheFirst", false, false, cat(longLine, "\r"), longLine},
    {"LongLineAfterAnother", true, false, cat(longLine, "\r"), longLine},
    {"LongLineAsTheFirstAfterAStartInTheBackground", false, true, cat(longLine, "\r"), longLine},
    {"LeftArrowAsTheFirst", false, false, "ab\x1b[DX\r", "aXb"},
    {"LeftArrowAfterAnother", true, false, "ab\x1b[DX\r", "aXb"},
    {"LeftArrowAfterAnotherAfterAStartInTheBackground", true, true, "ab\x1b[DX\r", "aXb"},
};

class LineAwaitedInTheBackground : public ::testing::TestWithParam<BackgroundWaitCase> {};

// Waiting for a line in the background, then brought to the foreground (fg):
// the line typed then goes through the line editor, whole and edited, never
// through the terminal's own line discipline, which cuts a line at 4,095
// bytes and keeps the arrow keys' codes in it. A second bg before the fg
// changes nothing.
TEST_P(LineAwaitedInTheBackground, TheLineTypedAfterFgIsEditedAndWhole)
{
    SessionOptions options = EditingSession::underAShell();
    options.startInBackground = GetParam().startedInBackground;
    EditingSession editing(options, EditingSession::Output::fifo);
    PtySession& session = editing.session;
    OutputFifo& output = *editing.fifo;
    ASSERT_TRUE(output.usable());
    ASSERT_NO_FATAL_FAILURE(editing.waitForALineInTheBackground(GetParam().lineBefore, GetParam().startedInBackground));
    session.background();
    for (int tries = 0; tries < 100; ++tries)
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    EXPECT_FALSE(session.inForeground());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.foreground();
    EXPECT_TRUE(waitForLineEditor(session));
    session.paste(GetParam().typed);
    Lines stored;
    if (GetParam().lineBefore)
        stored.emplace_back("one");
    stored.push_back(GetParam().stored);
    ASSERT_TRUE(output.waitFor(cat("[", number(stored.size()), "]:"))) << output.text;
    ASSERT_TRUE(waitForLineEditor(session));
    editing.expectAppendedAndQuitIntoTheFifo(stored);
}

INSTANTIATE_TEST_SUITE_P(Editing, LineAwaitedInTheBackground, ::testing::ValuesIn(backgroundWaitCases),
                         testsupport::caseName);

// A termination request (kill %1: the request, then SIGCONT) ends the
// program waiting there, with the line taken before kept, and the shell's
// settings stay on the terminal.
TEST(Editing, ATerminationRequestEndsALineWaitInTheBackground)
{
    for (const int request : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(request);
        EditingSession editing(EditingSession::underAShell(), EditingSession::Output::fifo);
        ASSERT_TRUE(editing.fifo->usable());
        ASSERT_NO_FATAL_FAILURE(editing.waitForALineInTheBackground(true));
        editing.expectEndedBy(request);
        EXPECT_EQ(editing.rescued(), "one\n");
    }
}

// What is typed after Q, once lines went through the line editor, is left
// on the terminal for the shell, none of it thrown away at the end.
TEST(Editing, WhatIsTypedAfterQuitIsLeftForTheShell)
{
    EditingSession editing;
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type("x\r.\r");
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    ASSERT_TRUE(testsupport::waitForKeyMode(session));
    session.type("Qls -l\r");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    const int shell = session.terminal();
    ASSERT_EQ(::fcntl(shell, F_SETFL, ::fcntl(shell, F_GETFL) | O_NONBLOCK), 0);
    char left[64] = {};
    const ssize_t got = ::read(shell, left, sizeof left);
    EXPECT_EQ(std::string(left, got > 0 ? static_cast<std::size_t>(got) : 0), "ls -l\n");
}

// Settings of the user's own, put on in the shell during a stop, are on
// the terminal again after the line editor, exactly, whatever the line
// editor's own choice of those flags and characters.
TEST(Editing, TheUsersOwnSettingsAreBackAfterTheLineEditor)
{
    SessionOptions options = stdinOnTerminal();
    options.ownProcessGroup = true;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(testsupport::waitForKeyMode(session));
    session.type("\x1a");
    ASSERT_TRUE(session.waitUntilStopped());
    termios users = session.initialSettings();
    users.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL | ECHOE | ECHOKE);
    users.c_lflag |= NOFLSH;
    users.c_oflag |= ONLRET;
    users.c_cc[VWERASE] = 0;
    ASSERT_EQ(::tcsetattr(session.terminal(), TCSANOW, &users), 0);
    session.sendSignal(SIGCONT);
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type("x\r.\r");
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    ASSERT_TRUE(testsupport::waitForKeyMode(session));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), testsupport::keyModeOf(users)));
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(append({}, {"x"}), quit()));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), users));
}

// A stop at the menu leaves nothing behind for the line read after it.
TEST(Editing, AfterCtrlZAtTheMenuTheNextLineIsTakenWhole)
{
    SessionOptions options = stdinOnTerminal();
    options.ownProcessGroup = true;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(testsupport::waitForKeyMode(session));
    session.type("\x1a");
    ASSERT_TRUE(session.waitUntilStopped());
    session.sendSignal(SIGCONT);
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("xyz\r", 1));
    editing.expectAppendedAndQuit({"xyz"});
}

// The screen, with standard output on the terminal too: the prompt once,
// then the line as edited; a line wider than the terminal redraws over
// its rows.
TEST(Editing, TheScreenShowsThePromptOnceAndTheLineAsEdited)
{
    SessionOptions options = stdinOnTerminal();
    options.terminal = TerminalSetup::linesTypedOutputShown;
    options.rows = 120;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type("ab\x1b[DX");
    ASSERT_TRUE(session.waitForOutput("X"));
    for (int tries = 0; tries < 400 && session.cursorRow() != "[0]:aXb"; ++tries)
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    EXPECT_EQ(session.cursorRow(), "[0]:aXb") << session.screen();
    ASSERT_NO_FATAL_FAILURE(editing.typeLines("\r", 1));
    const std::string wide(100, 'w');
    session.type(cat(wide, "\x1b[HY"));
    const std::string expectedRows = cat("[1]:Y", wide.substr(0, 75), "\n", wide.substr(75));
    for (int tries = 0; tries < 400 && session.screen().find(expectedRows) == std::string::npos; ++tries)
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    EXPECT_NE(session.screen().find(cat("\n", expectedRows)), std::string::npos) << session.screen();
    session.type("\r.\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    const std::string screen = session.screen();
    EXPECT_NE(screen.find("\n[0]:aXb\n[1]:Y"), std::string::npos) << screen;
    EXPECT_NE(screen.find(cat("\n[0]:aXb\n", expectedRows, "\n")), std::string::npos) << screen;
}

// ------------------------------------------- what is typed is what is kept

// A line typed at A, then ".": the line A keeps.
void expectKept(EditingSession& editing, std::string_view typed, const std::string& stored)
{
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    editing.session.paste(typed);
    ASSERT_TRUE(editing.session.waitForOutput("[1]:"));
    editing.expectAppendedAndQuit({stored});
}

const EditCase keptCases[] = {
    {"TabIsATab", "a\tb\r", "a\tb"},
    {"CtrlLeftMovesByAWord", "one two\x1b[1;5DX\r", "one Xtwo"},
    {"KeysWithoutAnActionInsertNothing", "a\x1b[15~\x1b[5~\x1b[6~\x1b[2~\x1b[1;2R\x1b[1;3Ab\r", "ab"},
    {"LatinOneTextIsNotReencoded", "caf\xe9\r", "caf\xe9"},
    {"CtrlVCtrlMIsACarriageReturn", "a\x16\rb\r", "a\rb"},
    {"PastedWithTabsAndControls", "\x1b[200~\tx\x01y\x1b[201~\r", "\tx\x01y"},
};

class KeptAsTyped : public ::testing::TestWithParam<EditCase> {};

TEST_P(KeptAsTyped, AtTheTerminal)
{
    EditingSession editing;
    expectKept(editing, GetParam().typed, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Editing, KeptAsTyped, ::testing::ValuesIn(keptCases), testsupport::caseName);

// A character whose bytes come in two reads is one character: pieces of
// 1,024 bytes, and one byte a read.
TEST(Editing, ACharacterSplitBetweenReadsIsKeptWhole)
{
    std::string line = "x";
    for (int i = 0; i < 3000; ++i)
        line += "\xc3\xa9";
    EditingSession inPieces;
    expectKept(inPieces, cat(line, "\r"), line);

    EditingSession byteByByte;
    ASSERT_NO_FATAL_FAILURE(byteByByte.startAppending());
    for (const char byte : std::string("\xe0\xa4\xa8")) {
        byteByByte.session.type(std::string(1, byte));
        byteByByte.session.waitForOutput("\x01", 1, std::chrono::milliseconds(50));
    }
    ASSERT_NO_FATAL_FAILURE(byteByByte.typeLines("\r", 1));
    byteByByte.expectAppendedAndQuit({"\xe0\xa4\xa8"});
}

// 300 lines of 10,000 bytes pasted in one burst: each whole, none cut by the
// terminal's own line editing between two of them.
TEST(Editing, LongLinesPastedInOneBurstAreKeptWhole)
{
    EditingSession editing;
    PtySession& session = editing.session;
    Lines lines;
    std::string block;
    for (int i = 0; i < 300; ++i) {
        lines.push_back(
            cat(number(i), " ", std::string(10000 - number(i).size() - 1, static_cast<char>('a' + i % 26))));
        block += lines.back() + "\r";
    }
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.paste(block, std::chrono::seconds(60));
    ASSERT_TRUE(session.waitForOutput("[300]:", 1, std::chrono::seconds(60)));
    session.type(".\r");
    session.pressKeys(" Q");
    const testsupport::SessionResult result = finish(session, std::chrono::seconds(60));
    EXPECT_TRUE(exitedWith(result.status, 0));
    EXPECT_TRUE(result.output == cat(append({}, lines), quit())) << result.output.size() << " bytes of output";
}

// A pasted block is text: its line breaks end lines, and what follows the
// line that ends the command waits for the next line read, not for a key;
// bracketed paste is on only while a line is edited.
TEST(Editing, APasteIsTextAndWaitsForTheNextLineRead)
{
    SessionOptions options = stdinOnTerminal();
    options.terminal = TerminalSetup::linesTypedOutputShown;
    options.rows = 200;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.paste("\x1b[200~one\r.\rthree\r\x1b[201~");
    ASSERT_TRUE(session.waitForOutput(keyPrompt));
    session.pressKey(' ');
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[2]:"));
    ASSERT_TRUE(waitForLineEditor(session));
    session.type(".\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    const std::string screen = session.screen();
    EXPECT_NE(screen.find("[0]:one\n[1]:.\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[1]:three\n[2]:.\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The source code numbered in lines\n[0]:one\n[1]:three\n"), std::string::npos) << screen;
    const std::string& output = session.output();
    const std::size_t on = output.rfind("\x1b[?2004h");
    ASSERT_NE(on, std::string::npos);
    EXPECT_GT(output.rfind("\x1b[?2004l"), on);
    EXPECT_LT(output.find("\x1b[?2004h"), output.find(keyPrompt));
}

// --------------------------------------------- the screen shows what is stored

SessionOptions onTheScreen(unsigned short columns = 80)
{
    SessionOptions options = stdinOnTerminal();
    options.terminal = TerminalSetup::linesTypedOutputShown;
    options.rows = 60;
    options.columns = columns;
    return options;
}

// Waits until the cursor's row and column are those given.
[[nodiscard]] bool waitForCursor(PtySession& session, const std::string& row, int column)
{
    return eventually(session, [&] { return session.cursorRow() == row && session.cursorColumn() == column; });
}

struct ScreenCase {
    const char* name;
    std::string typed;   // no Enter
    std::string row;     // the cursor's row then
    int column;          // the cursor's column
    std::string listed;  // the line in the listing after Enter; empty: not looked at
};

const ScreenCase screenCases[] = {
    {"CombiningMarkMovesAndDeletesWithItsLetter", "cafe\xcc\x81\x1b[D\x1b[D\x7f", "[0]:cfe\xcc\x81", 5, "cfe\xcc\x81"},
    {"VariationSelectorStaysWithItsCharacter", "\xe2\x9d\xa4\xef\xb8\x8f\x1b[H\x1b[Cx", "[0]:\xe2\x9d\xa4\xef\xb8\x8fx",
     6, "\xe2\x9d\xa4\xef\xb8\x8fx"},
    {"BackspaceAfterTheFirstWideCharacter",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
     "ab\x1b[H\x1b[C\x7f",
     "[0]:\xe6\x9c\xac\xe8\xaa\x9e"
     "ab",
     4,
     "\xe6\x9c\xac\xe8\xaa\x9e"
     "ab"},
    {"BytesOfNoCharacterShownByNumber", "caf\xe9!", "[0]:caf<E9>!", 12, ""},
};

class ShownAsStored : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ShownAsStored, WhileEditedAndAfter)
{
    EditingSession editing(onTheScreen());
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type(GetParam().typed);
    EXPECT_TRUE(waitForCursor(session, GetParam().row, GetParam().column))
        << session.cursorRow() << " at " << session.cursorColumn();
    session.type("\r");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    session.type(".\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    if (!GetParam().listed.empty()) {
        EXPECT_NE(session.screen().find(cat("The source code numbered in lines\n[0]:", GetParam().listed, "\n")),
                  std::string::npos)
            << session.screen();
    }
}

INSTANTIATE_TEST_SUITE_P(Editing, ShownAsStored, ::testing::ValuesIn(screenCases), testsupport::caseName);

// The window resized while a line is edited: drawn again at once at the new
// width, from the prompt's row.
TEST(Editing, AResizeDrawsTheLineAtTheNewWidth)
{
    EditingSession editing(onTheScreen(80));
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    const std::string line(50, 'x');
    session.type(line);
    ASSERT_TRUE(waitForCursor(session, cat("[0]:", line), 54));
    session.resize(60, 30);
    EXPECT_TRUE(waitForCursor(session, line.substr(26), 24)) << session.screen();
    EXPECT_NE(session.screen().find(cat("\n[0]:", line.substr(0, 26), "\n", line.substr(26))), std::string::npos)
        << session.screen();
    session.type("\r.\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
}

// Standard output into a pipe that shows it on the terminal too (| tee
// log): the line is drawn after the prompt, never over it.
TEST(Editing, WithOutputTeedTheRedrawsLeaveThePrompt)
{
    SessionOptions options = stdinOnTerminal();
    options.outputTeed = true;
    options.rows = 60;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    ASSERT_TRUE(eventually(session, [&] { return session.cursorRow() == "[0]:"; })) << session.screen();
    session.type("ab\x1b[DX\x1b[D\x1b[D\x7f");
    EXPECT_TRUE(waitForCursor(session, "[0]:aXb", 4)) << session.screen();
    session.type("\x05!");
    EXPECT_TRUE(waitForCursor(session, "[0]:aXb!", 8)) << session.screen();
    session.type("\r.\r");
    session.pressKeys(" Q");
    expectSession(finish(session), cat(append({}, {"aXb!"}), quit()));
}

// A terminal the system does not know: no warning, and the line keeps to
// one row that scrolls sideways.
TEST(Editing, AnUnknownTerminalGetsOneRowThatScrolls)
{
    SessionOptions options = onTheScreen(40);
    options.environment = {"TERM=no-such-terminal"};
    options.errorsToOutput = true;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    std::string line;
    for (int i = 0; i < 100; ++i)
        line += static_cast<char>('a' + i % 26);
    session.type(line);
    ASSERT_TRUE(eventually(session, [&] { return session.cursorRow().find(line.substr(90)) != std::string::npos; }))
        << session.screen();
    const std::string row = session.cursorRow();
    EXPECT_EQ(row.substr(0, 4), "[0]:") << row;
    EXPECT_LT(row.size(), 40U) << row;
    EXPECT_EQ(session.screen().substr(session.screen().rfind('\n') + 1), row) << session.screen();
    session.type("\r.\r");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output().find("warning"), std::string::npos);
    EXPECT_NE(session.screen().find(cat("The source code numbered in lines\n[0]:", line.substr(0, 36))),
              std::string::npos)
        << session.screen();
}

// SIGTERM while a line is half typed: the lines are kept, and the message
// that says so begins on a row of its own.
TEST(Editing, TheRescueMessageBeginsOnARowOfItsOwn)
{
    SessionOptions options = onTheScreen();
    options.errorsToOutput = true;
    EditingSession editing(options);
    PtySession& session = editing.session;
    ASSERT_NO_FATAL_FAILURE(editing.startAppending());
    session.type("kept\r");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    session.type("half");
    ASSERT_TRUE(waitForCursor(session, "[1]:half", 8));
    session.sendSignal(SIGTERM);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGTERM));
    EXPECT_NE(session.screen().find("\n[1]:half\ninterpreter-interface: lines saved to interpreter-interface.hup"),
              std::string::npos)
        << session.screen();
    EXPECT_EQ(editing.rescued(), "kept\n");
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// A character of several bytes is one key: at the menu one unknown command,
// echoed whole; at "Press any key to continue." one key.
TEST(Keys, ACharacterOfSeveralBytesIsOneKey)
{
    PtySession session;
    session.pressKeyOf("\xc3\xa9");
    session.pressKey('P');
    session.pressKeyOf("\xe6\x97\xa5");
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(menu(), "\xc3\xa9\n", rowFor('\xc3').banner, "\n", inert('P'), quit()));
}

}  // namespace
