// Runs the real program with a pseudo-terminal as its controlling terminal,
// the way a person at a terminal would: keys go to the terminal, lines go to
// standard input (a pipe, or the terminal too), and everything the program
// writes to standard output is collected byte for byte.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// What the pseudo-terminal is to the program: its controlling terminal or
// not, and which of standard input and standard output it is.
enum class TerminalSetup {
    // The controlling terminal, for the keys; standard input and standard
    // output are pipes (lines from a file, output collected).
    keysOnly,
    // Standard input is the terminal as well (a person typing the lines).
    linesTyped,
    // Standard output is the terminal too, standard input a pipe: output()
    // then holds every byte the terminal shows and screen() what it looks
    // like (a terminal emulator that answers queries as a terminal does).
    outputShown,
    // Standard input and standard output both the terminal, as in a shell:
    // output() holds the echo of typed text too.
    linesTypedOutputShown,
    // Standard input is the terminal, opened without making it the
    // controlling terminal of the program's session: /dev/tty cannot be
    // opened, so keys must come from standard input too.
    notControlling,
    // Keys from the controlling terminal, lines typed at a second terminal
    // that is standard input (`program < /dev/pts/N`); standard output a
    // pipe.
    linesAtAnotherTerminal,
    // No controlling terminal at all: standard input a pipe, no /dev/tty.
    none,
};

struct SessionOptions {
    TerminalSetup terminal = TerminalSetup::keysOnly;
    // Runs the program in a process group of its own below a parent in the
    // same session, so that its group is not orphaned and Ctrl-Z can stop it.
    bool ownProcessGroup = false;
    // Working directory of the program; empty keeps the test's.
    std::string workDirectory;
    // Limit on the size of files the program writes (RLIMIT_FSIZE), with
    // SIGXFSZ ignored so that a write past it fails instead.
    std::optional<unsigned long> fileSizeLimit;
    // Extra environment entries, NAME=value.
    std::vector<std::string> environment;
    // Runs the program as this user and group (the test must be root), so
    // that file permissions hold it back as they hold back a user. Where the
    // user cannot reach the binary (a checkout under /root), a copy of it in
    // a directory below /tmp runs instead.
    std::optional<uid_t> runAsUser;
    // Runs this program with these arguments (argv, the path first) instead
    // of the program under test: a peer to compare with, say.
    std::vector<std::string> command;
    // Receives standard output piece by piece as it arrives, instead of
    // output(), which then stays empty: a long session need not be held in
    // memory. pressKey counts prompts in output(), so with this the caller
    // watches for them itself (terminalInKeyMode, type).
    std::function<void(std::string_view)> onOutput;
    // Standard output goes to this file (opened for writing, created if need
    // be) instead of the pipe that output() collects, e.g. /dev/full.
    std::string outputFile;
    // Standard error goes to the same pipe as standard output (2>&1).
    bool errorsToOutput = false;
    // The terminal's size.
    unsigned short rows = 24;
    unsigned short columns = 80;
    // With ownProcessGroup: the program starts in the background, its
    // parent's group holding the terminal, as after `program &`.
    bool startInBackground = false;
    // With ownProcessGroup: the parent takes the terminal back whenever the
    // program stops, as a shell does; foreground() and background() then
    // continue it as fg and bg do.
    bool parentActsAsShell = false;
    // Standard output a pipe whose bytes are shown on the terminal's screen
    // too, as `program | tee log` shows them, beside what the program writes
    // to the terminal itself: screen() shows both.
    bool outputTeed = false;
    // Local modes set on the terminal before the program starts (TOSTOP,
    // say); initialSettings() holds them.
    tcflag_t addedLocalModes = 0;
    // Descriptors the program starts with open (raises RLIMIT_NOFILE where
    // needed): its own then lie above them.
    int extraDescriptors = 0;
};

// What a terminal of the session's size shows, fed with the bytes written to
// it.
class Screen {
public:
    Screen(int rowCount, int columnCount);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen();

    // Where the terminal answers (its device attributes, say), the answer is
    // written to this descriptor.
    void answerTo(int descriptor) { answerFd = descriptor; }
    void feed(std::string_view bytes);
    // The rows, trailing blanks dropped, joined by "\n"; trailing empty rows
    // dropped.
    [[nodiscard]] std::string text() const;
    // The row the cursor is on, and its column.
    [[nodiscard]] std::string cursorRow() const;
    [[nodiscard]] int cursorColumn() const;
    // The terminal's window resized (what the rows hold stays as it is).
    void resize(int rowCount, int columnCount);

private:
    [[nodiscard]] std::string row(int number) const;

    int rows;
    int columns;
    int answerFd = -1;
    struct VTerm* terminal = nullptr;
    struct VTermScreen* screen = nullptr;
};

class PtySession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    explicit PtySession(SessionOptions options = {});
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;
    ~PtySession();

    // The program under test: $INTERPRETER_BINARY, else the one built here.
    static std::string binary();

    // Writes text to the program's standard input.
    void send(std::string_view text) const;
    void closeInput();
    // Sends what the pipe takes of text at once and reads what output there
    // is, waiting at most wait for either; returns the number of bytes sent.
    // Unlike send, it never blocks on a program that writes while it reads.
    std::size_t sendSome(std::string_view text, std::chrono::milliseconds wait);

    // Presses one key once the program waits for it: the n-th key waits for
    // the n-th key prompt ("Your choice is: " or "Press any key to
    // continue.") and for the terminal to be in key mode.
    void pressKey(char key) { pressKeyOf(std::string_view(&key, 1)); }
    // The same for a key that sends several bytes (an arrow key, say): they
    // go to the terminal in one write, as a terminal sends them.
    void pressKeyOf(std::string_view bytes);
    void pressKeys(std::string_view keys);

    // Types text on the terminal as it is (for standard input on the terminal).
    void type(std::string_view text) const;
    // The same for text of any length (a paste): the terminal's output is
    // read meanwhile, so that the program's echo never fills it.
    void paste(std::string_view text, std::chrono::milliseconds timeout = defaultTimeout);

    // Waits until the output holds text at least count times; false on timeout.
    bool waitForOutput(std::string_view text, int count = 1, std::chrono::milliseconds timeout = defaultTimeout);

    // Waits for the program to end, then reads the rest of its output.
    // Returns the wait status, or -1 when it did not end in time (it is then
    // killed).
    int waitForExit(std::chrono::milliseconds timeout = defaultTimeout);

    // True while the program is stopped (state T).
    [[nodiscard]] bool isStopped() const;
    bool waitUntilStopped(std::chrono::milliseconds timeout = defaultTimeout);
    // True while the program's process group is the terminal's foreground
    // group.
    [[nodiscard]] bool inForeground() const;

    void sendSignal(int signalNumber) const;
    // With parentActsAsShell: gives the stopped program the terminal and
    // continues it (fg), or continues it in the background (bg).
    void foreground() const;
    void background() const;
    void hangUp();  // closes the terminal's master side

    // Standard output is no longer read until the program has ended, so that
    // the pipe fills and the program's writes block.
    void stopReadingOutput();
    // Closes the reading end of standard output: the program's next write
    // meets a pipe without a reader.
    void closeOutputReader();

    [[nodiscard]] const std::string& output() const { return stdoutText; }
    [[nodiscard]] const std::string& errors() const { return stderrText; }
    [[nodiscard]] pid_t pid() const { return programPid; }
    // What the ended program used (ru_maxrss, ru_utime, ru_stime), as
    // wait4 reported it to waitForExit.
    [[nodiscard]] const rusage& resourceUsage() const { return usage; }

    // The terminal's settings now, and as they were before the program ran.
    [[nodiscard]] termios terminalSettings() const;
    [[nodiscard]] const termios& initialSettings() const { return startSettings; }
    [[nodiscard]] bool terminalInKeyMode() const;
    // A descriptor of the terminal's slave side, as another program on the
    // same terminal would hold it.
    [[nodiscard]] int terminal() const { return slave; }
    // With linesAtAnotherTerminal: the second terminal, standard input,
    // as terminal() is the first; typing at it.
    [[nodiscard]] int lineTerminal() const { return lineSlave; }
    void typeAtLineTerminal(std::string_view text) const;
    // With standard output on the terminal: what the terminal shows now.
    [[nodiscard]] std::string screen() const { return display ? display->text() : std::string(); }
    [[nodiscard]] std::string cursorRow() const { return display ? display->cursorRow() : std::string(); }
    [[nodiscard]] int cursorColumn() const { return display ? display->cursorColumn() : -1; }
    // The window resized: the terminal's size, and with it the screen's
    // (the kernel sends SIGWINCH to the foreground).
    void resize(unsigned short rows, unsigned short columns);

private:
    bool pump(Clock::time_point deadline);
    void drainAll();
    void countNewKeyPrompts();

    int master = -1;
    int slave = -1;       // kept open so settings can be read after the program ends
    int lineMaster = -1;  // the second terminal, with linesAtAnotherTerminal
    int lineSlave = -1;
    int stdinWrite = -1;
    int stdoutRead = -1;
    int stderrRead = -1;
    pid_t childPid = -1;    // the process this object forked
    pid_t programPid = -1;  // the program itself (differs with ownProcessGroup)
    int keysPressed = 0;
    // Key prompts seen so far, counted as output arrives: for each prompt,
    // the offset from which it has not been looked for yet.
    int keyPromptsSeen = 0;
    std::size_t keyPromptScan[2] = {0, 0};
    bool outputPaused = false;
    bool outputOnScreen = false;  // standard output is shown on the screen: the terminal, or teed
    bool exited = false;
    int exitStatus = 0;
    termios startSettings{};
    rusage usage{};
    std::function<void(std::string_view)> outputSink;
    std::string stdoutText;
    std::string stderrText;
    std::unique_ptr<Screen> display;
    int shellControl = -1;  // with parentActsAsShell: commands to the parent
};

// True when a process running as user may execute the program under test,
// or the copy of it that runAsUser then runs.
bool userCanRunProgram(uid_t user);

// True when the wait status says the program exited normally with code.
bool exitedWith(int status, int code);
bool killedBy(int status, int signalNumber);
bool sameSettings(const termios& a, const termios& b);

// True while the process pid (a child of the test) is asleep in a poll for
// room in the file its descriptor stands for: the program waits for a full
// pipe or a stopped terminal to take more, instead of sleeping in the
// write itself. Linux only (/proc).
bool waitsForRoomIn(pid_t pid, int descriptor);
