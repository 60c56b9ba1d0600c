// The real interpreter-interface.exe under Wine, end to end. With all three
// standard handles on a pseudo-terminal, Wine gives the program a console
// and draws it on the terminal with cursor movements, so what is compared is
// the screen as a terminal shows it (rendered by libvterm), not the bytes.
// Without any terminal the program has no console at all.
//
// The program, Wine's runner and its prefix come from the environment:
// WINDOWS_PROGRAM, WINE_RUN (cmake/wine-run.sh) and WINE_PREFIX.
#include "Dialogue.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Wine's first start of a prefix takes several seconds; later ones about one.
constexpr std::chrono::seconds startTimeout{90};
constexpr std::chrono::seconds stepTimeout{20};
constexpr int rows = 100;
constexpr int columns = 160;

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A path of this machine as Windows programs under Wine name it.
std::string windowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// How the program is started: by itself, or by the console mode probe
// (tests/windows/ConsoleModeProbe.cpp), with standard input from a file and
// Ctrl-C sent once it is in key mode if asked.
struct Launch {
    bool throughProbe = false;
    bool interruptAtKey = false;
    std::string inputFile;
    std::string probeOption;  // another option of the probe's
    std::string program;      // a program to run instead of interpreter-interface.exe
    std::string argument;     // the program's one argument, through the probe
    std::string directory;    // the program's current directory
    std::string outputFile;   // the program's standard output, through the probe
};

Launch throughProbe(bool interruptAtKey, std::string inputFile, std::string probeOption = {})
{
    Launch launch;
    launch.throughProbe = true;
    launch.interruptAtKey = interruptAtKey;
    launch.inputFile = std::move(inputFile);
    launch.probeOption = std::move(probeOption);
    return launch;
}

[[noreturn]] void runProgramUnderWine(const Launch& launch)
{
    std::vector<std::string> arguments = {"bash", environmentValue("WINE_RUN"), environmentValue("WINE_PREFIX")};
    const std::string program = launch.program.empty() ? environmentValue("WINDOWS_PROGRAM") : launch.program;
    if (launch.throughProbe) {
        arguments.push_back(environmentValue("CONSOLE_MODE_PROBE"));
        if (launch.interruptAtKey)
            arguments.emplace_back("--interrupt-at-key");
        if (!launch.probeOption.empty())
            arguments.push_back(launch.probeOption);
        if (!launch.argument.empty()) {
            arguments.emplace_back("--argument");
            arguments.push_back(launch.argument);
        }
        if (!launch.outputFile.empty()) {
            arguments.emplace_back("--output");
            arguments.push_back(windowsPath(launch.outputFile));
        }
        arguments.push_back(windowsPath(program));
        if (!launch.inputFile.empty())
            arguments.push_back(windowsPath(launch.inputFile));
    } else {
        arguments.push_back(program);
    }
    std::vector<char*> argv(arguments.size() + 1, nullptr);
    std::transform(arguments.begin(), arguments.end(), argv.begin(),
                   [](std::string& argument) { return argument.data(); });
    ::setenv("TERM", "xterm", 1);
    if (!launch.directory.empty() && ::chdir(launch.directory.c_str()) != 0)
        ::_exit(126);
    ::execv("/bin/bash", argv.data());
    ::_exit(127);
}

void appendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The program on a pseudo-terminal that is its controlling terminal and all
// three of its standard handles, and the screen that terminal shows.
class WineConsole {
public:
    explicit WineConsole(const Launch& launch = {})
    {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        ::tcgetattr(slave, &before);
        terminal = vterm_new(rows, columns);
        vterm_set_utf8(terminal, 1);
        // Answers the terminal gives (the cursor position, say) go back to
        // the program, as a real terminal's do.
        vterm_output_set_callback(
            terminal,
            [](const char* bytes, std::size_t length, void* user) {
                const int fd = *static_cast<int*>(user);
                while (length > 0) {
                    const ssize_t written = ::write(fd, bytes, length);
                    if (written <= 0)
                        return;
                    bytes += written;
                    length -= static_cast<std::size_t>(written);
                }
            },
            &master);
        screen = vterm_obtain_screen(terminal);
        vterm_screen_reset(screen, 1);

        child = ::fork();
        if (child == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(master);
            if (slave > 2)
                ::close(slave);
            runProgramUnderWine(launch);
        }
    }
    WineConsole(const WineConsole&) = delete;
    WineConsole& operator=(const WineConsole&) = delete;
    ~WineConsole()
    {
        if (!exited) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        vterm_free(terminal);
        if (master >= 0)
            ::close(master);
        ::close(slave);
    }

    // Presses a key at the prompt on the screen. Wine's console echoes a key
    // that comes before the program has turned line input and echo off, and
    // unlike a terminal it shows nothing of that mode on the terminal, so the
    // key waits a moment after the prompt appears. A key that sends several
    // bytes (an escape sequence, a character beyond ASCII) goes in one write,
    // as a terminal sends it: Wine decodes bytes that arrive apart as keys of
    // their own.
    void pressKey(std::string_view key) const
    {
        ::usleep(300 * 1000);
        type(key);
    }
    void pressKey(char key) const { pressKey(std::string_view(&key, 1)); }

    // Keys and typed lines go to the terminal as they are.
    void type(std::string_view keys) const
    {
        if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            ADD_FAILURE() << "could not write to the terminal";
    }

    // Types text in pieces, reading the screen between them: the console's
    // echo would otherwise fill the terminal while the typing waits for it.
    void typeInPieces(std::string_view text)
    {
        constexpr std::size_t piece = 256;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            type(text.substr(at, piece));
            pump(Clock::now() + std::chrono::milliseconds(5));
        }
    }

    // The screen's rows, trailing blanks dropped, joined by "\n".
    [[nodiscard]] std::string screenText() const
    {
        std::string text;
        for (int row = 0; row < rows; ++row) {
            std::string line;
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
                if (cell.width == 0)
                    continue;
                if (cell.chars[0] == 0)
                    line += ' ';
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                    appendUtf8(line, cell.chars[i]);
            }
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + "\n";
        }
        return text;
    }

    // The last row that is not blank: where the program waits.
    [[nodiscard]] std::string lastRow() const
    {
        std::string text = screenText();
        text.erase(text.find_last_not_of('\n') + 1);
        const auto start = text.rfind('\n');
        return start == std::string::npos ? text : text.substr(start + 1);
    }

    // Reads the terminal until condition holds for the screen; false when it
    // does not within timeout.
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::seconds timeout = stepTimeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() >= deadline || !pump(deadline))
                return condition();
        }
        return true;
    }

    bool waitForText(std::string_view text, std::chrono::seconds timeout = stepTimeout)
    {
        return waitFor([&] { return screenText().find(text) != std::string::npos; }, timeout);
    }

    bool waitForPrompt(std::string_view prompt, std::chrono::seconds timeout = stepTimeout)
    {
        return waitFor([&] { return lastRow() == prompt; }, timeout);
    }

    // Waits for the first prompt of a start of the program. A screen still
    // blank then is a start of Wine's that never drew the console (the
    // prefix is made ready before the first test: see the wine_prefix test),
    // no fault of the program's, and is said so instead of shown as a
    // screen that differs.
    ::testing::AssertionResult waitForStart(std::string_view prompt)
    {
        if (waitForPrompt(prompt, startTimeout))
            return ::testing::AssertionSuccess();
        const std::string text = screenText();
        if (text.find_first_not_of('\n') == std::string::npos)
            return ::testing::AssertionFailure() << "Wine drew nothing on the console in " << startTimeout.count()
                                                 << " s: Wine did not start (prefix " << environmentValue("WINE_PREFIX")
                                                 << "), before the program could write anything";
        return ::testing::AssertionFailure()
               << "the program's first prompt \"" << prompt << "\" is not on the screen:\n"
               << text;
    }

    // The wait status, or -1 when the program did not end in time.
    int waitForExit(std::chrono::seconds timeout = stepTimeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                exited = true;
                // What the console wrote before it ended may still wait in
                // the terminal: the screen takes all of it.
                while (hasOutput() && pump(Clock::now()))
                    ;
                return status;
            }
            pump(Clock::now() + std::chrono::milliseconds(100));
        }
        return -1;
    }

    void closeTerminal()
    {
        ::close(master);
        master = -1;
    }

    [[nodiscard]] bool settingsAsBefore() const
    {
        termios now{};
        ::tcgetattr(slave, &now);
        return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag && now.c_cflag == before.c_cflag &&
               now.c_lflag == before.c_lflag && std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
    }

private:
    // Feeds what the terminal got to the screen; false once it is closed.
    // Whether the terminal has output that the screen has not taken yet.
    [[nodiscard]] bool hasOutput() const
    {
        pollfd entry{master, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
    }

    bool pump(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{master, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left < 50 ? (left < 0 ? 0 : left) : 50));
        if (ready <= 0)
            return ready == 0 || errno == EINTR;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        vterm_input_write(terminal, buffer, static_cast<std::size_t>(got));
        return true;
    }

    int master = -1;
    int slave = -1;
    pid_t child = -1;
    bool exited = false;
    termios before{};
    VTerm* terminal = nullptr;
    VTermScreen* screen = nullptr;
};

// The menu as the screen shows it: the tests' own menu text, without the
// blank rows above it and the space after the prompt.
std::string menuOnScreen()
{
    std::string text = dialogue::menu();
    text.erase(0, text.find_first_not_of('\n'));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool exitedWith(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(WineConsole, MenuKeysAndTypedLinesThenQuit)
{
    WineConsole console;
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    const std::string menu = console.screenText();
    EXPECT_NE(menu.find(menuOnScreen()), std::string::npos) << menu;

    // A key selects a command without Enter; the program echoes it.
    console.pressKey('A');
    ASSERT_TRUE(console.waitForPrompt("[0]:")) << console.screenText();
    EXPECT_NE(console.screenText().find("Your choice is: A\n[APPEND]:\nKeep reading and appending lines"),
              std::string::npos)
        << console.screenText();
    // Typed lines: the console echoes them, Enter ends them.
    console.type("x = «ü»\r");
    ASSERT_TRUE(console.waitForPrompt("[1]:")) << console.screenText();
    console.type(".\r");
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    EXPECT_NE(console.screenText().find("[0]:x = «ü»\n[1]:.\n\nTotal number of lines:1\n"
                                        "The source code numbered in lines\n[0]:x = «ü»\n\n[APPEND LINES] done.\n"),
              std::string::npos)
        << console.screenText();

    // Any key, not echoed, brings the menu back.
    console.pressKey('k');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
    EXPECT_NE(console.screenText().find("Press any key to continue.\n****"), std::string::npos) << console.screenText();

    console.pressKey('c');
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    EXPECT_NE(console.screenText().find("Your choice is: c\n[CODE DISPLAY]:\n\nTotal number of lines:1\n"
                                        "The source code numbered in lines\n[0]:x = «ü»\n\n[CODE DISPLAY] done.\n"),
              std::string::npos)
        << console.screenText();
    console.pressKey(' ');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();

    console.pressKey('Q');
    const int status = console.waitForExit();
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << console.screenText();
    EXPECT_NE(console.screenText().find("Your choice is: Q\n[QUIT]:\n"), std::string::npos) << console.screenText();
    EXPECT_TRUE(console.settingsAsBefore());
}

// What the screen shows since the prompt before the last one.
std::string sinceTheLastChoice(const std::string& screen)
{
    const auto last = screen.rfind("Your choice is:");
    const auto before =
        last == std::string::npos || last == 0 ? std::string::npos : screen.rfind("Your choice is:", last - 1);
    return before == std::string::npos ? std::string() : screen.substr(before);
}

std::size_t occurrences(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Keys that give no character, as a terminal sends them: each is one key,
// ESC, whatever the bytes. At the menu it is one unknown command, and at
// "Press any key to continue." it continues, with nothing left over.
struct KeyGroup {
    const char* name;
    std::vector<std::pair<const char*, std::string>> keys;  // name, bytes
};

void PrintTo(const KeyGroup& group, std::ostream* stream) { *stream << group.name; }

class KeysWithoutACharacter : public ::testing::TestWithParam<KeyGroup> {};

// The menu's row for a key it has no command for.
constexpr std::string_view unknownCommand = "[?? UNKNOWN COMMAND]:";

TEST_P(KeysWithoutACharacter, AreOneKeyAtTheMenuAndAtPressAnyKey)
{
    WineConsole console;
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    for (const auto& [name, bytes] : GetParam().keys) {
        console.pressKey(bytes);
        ASSERT_TRUE(console.waitFor([&] {
            return console.lastRow() == "Your choice is:" &&
                   sinceTheLastChoice(console.screenText()).find(unknownCommand) != std::string::npos;
        })) << name
            << " at the menu\n"
            << console.screenText();
        EXPECT_EQ(occurrences(sinceTheLastChoice(console.screenText()), unknownCommand), 1U) << name << "\n"
                                                                                             << console.screenText();
        // The program's echo of the key: ESC, shown, not obeyed.
        EXPECT_NE(sinceTheLastChoice(console.screenText()).find("Your choice is: ^[\n[?? UNKNOWN COMMAND]:\n"),
                  std::string::npos)
            << name << "\n"
            << console.screenText();

        console.pressKey('c');
        ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
        console.pressKey(bytes);
        ASSERT_TRUE(console.waitFor([&] {
            return console.lastRow() == "Your choice is:" &&
                   sinceTheLastChoice(console.screenText()).find("[CODE DISPLAY] done.") != std::string::npos;
        })) << name
            << " at \"Press any key to continue.\"\n"
            << console.screenText();
    }
    console.pressKey('Q');
    const int status = console.waitForExit();
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << console.screenText();
    EXPECT_NE(console.screenText().find("Your choice is: Q\n[QUIT]:\n"), std::string::npos) << console.screenText();
    EXPECT_TRUE(console.settingsAsBefore());
}

INSTANTIATE_TEST_SUITE_P(
    WineConsole, KeysWithoutACharacter,
    ::testing::Values(
        KeyGroup{"Arrows", {{"Up", "\x1b[A"}, {"Down", "\x1b[B"}, {"Right", "\x1b[C"}, {"Left", "\x1b[D"}}},
        KeyGroup{"Editing",
                 {{"Home", "\x1b[H"},
                  {"End", "\x1b[F"},
                  {"Insert", "\x1b[2~"},
                  {"Delete", "\x1b[3~"},
                  {"PageUp", "\x1b[5~"},
                  {"PageDown", "\x1b[6~"}}},
        KeyGroup{"FunctionKeys",
                 {{"F1", "\x1bOP"},
                  {"F2", "\x1bOQ"},
                  {"F3", "\x1bOR"},
                  {"F4", "\x1bOS"},
                  {"F5", "\x1b[15~"},
                  {"F6", "\x1b[17~"},
                  {"F7", "\x1b[18~"},
                  {"F8", "\x1b[19~"},
                  {"F9", "\x1b[20~"},
                  {"F10", "\x1b[21~"},
                  {"F11", "\x1b[23~"},
                  {"F12", "\x1b[24~"}}},
        KeyGroup{"WithModifiers", {{"ShiftUp", "\x1b[1;2A"}, {"CtrlRight", "\x1b[1;5C"}, {"ShiftF5", "\x1b[15;2~"}}},
        KeyGroup{"AltLetters",
                 {{"AltA",
                   "\x1b"
                   "a"},
                  {"AltQ", "\x1bq"},
                  {"AltShiftC",
                   "\x1b"
                   "C"}}}),
    [](const ::testing::TestParamInfo<KeyGroup>& info) { return std::string(info.param.name); });

// Modifier keys pressed alone are no key at all, and a Shift before a
// capital letter is no choice of its own: the probe puts these key events in
// the console's input as a keyboard gives them, and only the A is a choice.
TEST(WineConsole, ModifierKeysAloneAreNoKey)
{
    WineConsole console(throughProbe(false, "", "--modifiers-at-key"));
    ASSERT_TRUE(console.waitForStart("[0]:"));
    EXPECT_NE(console.screenText().find("Your choice is: A\n[APPEND]:\n"), std::string::npos) << console.screenText();
    EXPECT_EQ(console.screenText().find(unknownCommand), std::string::npos) << console.screenText();
    console.type(".\r");
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    console.pressKey('x');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
    console.pressKey('Q');
    EXPECT_TRUE(exitedWith(console.waitForExit(), 0));
    EXPECT_EQ(console.screenText().find(unknownCommand), std::string::npos) << console.screenText();
    EXPECT_NE(console.screenText().find("console mode before"), std::string::npos) << console.screenText();
}

// A key beyond ASCII is one key, as on a terminal: one choice at the menu,
// echoed whole, and one key at "Press any key to continue.".
TEST(WineConsole, NonAsciiKeyIsOneKey)
{
    WineConsole console;
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    console.pressKey("\xc3\xbc");
    console.pressKey('P');
    console.pressKey("\xc3\xbc");
    console.pressKey('Q');
    const int status = console.waitForExit();
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << console.screenText();
    const std::string screen = console.screenText();
    std::size_t rowsShown = 0;
    for (auto at = screen.find("\n[?? UNKNOWN COMMAND]:\n"); at != std::string::npos;
         at = screen.find("\n[?? UNKNOWN COMMAND]:\n", at + 1))
        ++rowsShown;
    EXPECT_EQ(rowsShown, 1U) << screen;
    EXPECT_NE(screen.find("Your choice is: \xc3\xbc\n[?? UNKNOWN COMMAND]:\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Your choice is: Q\n[QUIT]:\n"), std::string::npos) << screen;
}

TEST(WineConsole, CtrlCEndsTheProgramWithTheTerminalAsBefore)
{
    WineConsole console;
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    console.pressKey('\x03');
    const int status = console.waitForExit();
    ASSERT_NE(status, -1) << "the program did not end on Ctrl-C\n" << console.screenText();
    EXPECT_FALSE(exitedWith(status, 0)) << "wait status " << status;
    EXPECT_TRUE(console.settingsAsBefore());
}

// The console input mode is as it was however the program ends: the mode
// probe runs it on the same console and looks at the mode afterwards. Ctrl-C
// keeps the lines held, wherever the program waits, in the rescue file in
// its current directory, and says so on standard error.
struct EndingCase {
    const char* name;
    std::string keysBefore;   // pressed one by one, each at the prompt shown
    std::string typedBefore;  // typed after those keys, at the next prompt
    const char* promptAtEnd;  // where the program waits when it is ended
    char endingKey;
    unsigned long exitCode;
    std::string kept;  // in interpreter-interface.hup, empty for no file
};

void PrintTo(const EndingCase& ending, std::ostream* stream) { *stream << ending.name; }

class ConsoleModeAfter : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ConsoleModeAfter, IsTheModeBefore)
{
    const EndingCase& ending = GetParam();
    char pattern[] = "/tmp/wine-console-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    Launch launch = throughProbe(false, "");
    launch.directory = directory;
    WineConsole console(launch);
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    for (const char key : ending.keysBefore)
        console.pressKey(key);
    console.type(ending.typedBefore);
    ASSERT_TRUE(console.waitForPrompt(ending.promptAtEnd)) << console.screenText();
    console.pressKey(ending.endingKey);
    EXPECT_TRUE(exitedWith(console.waitForExit(), 0));
    const std::string screen = console.screenText();
    ASSERT_NE(screen.find("console mode before"), std::string::npos) << screen;
    unsigned long before = 0;
    unsigned long after = 0;
    unsigned long exitCode = 0;
    ASSERT_EQ(std::sscanf(screen.c_str() + screen.find("console mode before"),
                          "console mode before %lx after %lx exit %lx", &before, &after, &exitCode),
              3)
        << screen;
    EXPECT_EQ(after, before) << screen;
    EXPECT_EQ(exitCode, ending.exitCode);
    EXPECT_TRUE(console.settingsAsBefore());
    const std::string rescue = directory + "/interpreter-interface.hup";
    std::ifstream kept(rescue, std::ios::binary);
    const std::string keptText{std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()};
    EXPECT_EQ(keptText, ending.kept);
    EXPECT_EQ(::access(rescue.c_str(), F_OK) == 0, !ending.kept.empty());
    EXPECT_EQ(screen.find("interpreter-interface: lines saved to interpreter-interface.hup") != std::string::npos,
              !ending.kept.empty())
        << screen;
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

constexpr unsigned long endedByControlEvent = 0xC000013AUL;

INSTANTIATE_TEST_SUITE_P(WineConsole, ConsoleModeAfter,
                         ::testing::Values(EndingCase{"QuitAtTheMenu", "", "", "Your choice is:", 'Q', 0, ""},
                                           EndingCase{"CtrlCAtTheMenu", "", "", "Your choice is:", '\x03',
                                                      endedByControlEvent, ""},
                                           EndingCase{"CtrlCAtPressAnyKey", "A", "kept \xc2\xab\xc3\xbc\xc2\xbb\r.\r",
                                                      "Press any key to continue.", '\x03', endedByControlEvent,
                                                      "kept \xc2\xab\xc3\xbc\xc2\xbb\r\n"},
                                           EndingCase{"CtrlCWhileALineIsTyped", "A", "kept\rhalf a li", "[1]:half a li",
                                                      '\x03', endedByControlEvent, "kept\r\n"}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// While a key is awaited the console is in key mode: line input and echo
// off, Ctrl-C still a console event. The probe sees that mode, then sends
// Ctrl-C to the console, which ends the program with the mode put back.
TEST(WineConsole, KeyModeHasLineInputAndEchoOffUntilCtrlC)
{
    WineConsole console(throughProbe(true, ""));
    const int status = console.waitForExit(startTimeout);
    EXPECT_TRUE(exitedWith(status, 0)) << console.screenText();
    const std::string screen = console.screenText();
    unsigned long keyMode = 0;
    unsigned long before = 0;
    unsigned long after = 0;
    unsigned long exitCode = 0;
    const auto seen = screen.find("key mode ");
    ASSERT_NE(seen, std::string::npos) << "the program never waited in key mode\n" << screen;
    ASSERT_EQ(std::sscanf(screen.c_str() + seen, "key mode %lx", &keyMode), 1);
    const auto report = screen.find("console mode before");
    ASSERT_NE(report, std::string::npos) << screen;
    ASSERT_EQ(
        std::sscanf(screen.c_str() + report, "console mode before %lx after %lx exit %lx", &before, &after, &exitCode),
        3);
    constexpr unsigned long lineInputAndEcho = 0x2 | 0x4;
    constexpr unsigned long processedInput = 0x1;
    EXPECT_EQ(keyMode & lineInputAndEcho, 0UL);
    EXPECT_EQ(keyMode & processedInput, before & processedInput) << "Ctrl-C stays a console event";
    EXPECT_EQ(after, before);
    EXPECT_EQ(exitCode, endedByControlEvent);
    EXPECT_NE(screen.find("Your choice is:"), std::string::npos) << screen;
    EXPECT_TRUE(console.settingsAsBefore());
}

// The probe's last line: the console input mode before and after the
// program, and how it ended.
struct ModeReport {
    unsigned long before = 0;
    unsigned long after = 0;
    unsigned long exitCode = 0;
};

bool readReport(const std::string& screen, ModeReport& report)
{
    const auto at = screen.find("console mode before");
    return at != std::string::npos && std::sscanf(screen.c_str() + at, "console mode before %lx after %lx exit %lx",
                                                  &report.before, &report.after, &report.exitCode) == 3;
}

// Ctrl-Break, which Wine cannot deliver, comes through the program's own
// handler while it waits for a key in key mode (the hang-up probe: the real
// program, keys from the console): it ends the program with the console
// mode put back, as Ctrl-C does.
TEST(WineConsole, CtrlBreakPutsTheConsoleModeBack)
{
    Launch launch = throughProbe(false, "");
    launch.program = environmentValue("HANG_UP_PROBE");
    launch.argument = "--break-at-key";
    WineConsole console(launch);
    EXPECT_TRUE(exitedWith(console.waitForExit(startTimeout), 0)) << console.screenText();
    const std::string screen = console.screenText();
    EXPECT_NE(screen.find("Your choice is:"), std::string::npos) << screen;
    ModeReport report;
    ASSERT_TRUE(readReport(screen, report)) << screen;
    EXPECT_EQ(report.after, report.before) << screen;
    EXPECT_EQ(report.exitCode, endedByControlEvent);
    EXPECT_TRUE(console.settingsAsBefore());
}

// A typed line longer than the console's reads take at once (4,096
// characters and more, beyond ASCII too) is taken whole: typed at A and
// saved, the file holds all of it.
TEST(WineConsole, LongTypedLineIsTakenWhole)
{
    char pattern[] = "/tmp/wine-console-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    std::string line;
    for (std::size_t at = 0; line.size() < 20000; ++at)
        line += at % 97 == 96 ? std::string("ü") : std::string(1, static_cast<char>('a' + at % 26));
    std::string saved;
    {
        Launch launch;
        launch.directory = directory;
        WineConsole console(launch);
        ASSERT_TRUE(console.waitForStart("Your choice is:"));
        console.pressKey('A');
        ASSERT_TRUE(console.waitForPrompt("[0]:")) << console.screenText();
        console.typeInPieces(line + "\r");
        ASSERT_TRUE(console.waitForPrompt("[1]:", startTimeout)) << console.lastRow();
        console.type(".\r");
        ASSERT_TRUE(console.waitForPrompt("Press any key to continue.", startTimeout)) << console.lastRow();
        console.pressKey('x');
        ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
        console.pressKey('S');
        ASSERT_TRUE(console.waitForPrompt("Name of file to save the program to (ex. file.txt):"))
            << console.screenText();
        console.type("long.txt\r");
        ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
        EXPECT_NE(console.screenText().find("Totally 1 lines of code saved."), std::string::npos)
            << console.screenText();
        console.pressKey('x');
        ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
        console.pressKey('Q');
        EXPECT_TRUE(exitedWith(console.waitForExit(), 0));
        if (FILE* file = std::fopen((directory + "/long.txt").c_str(), "rb")) {
            char block[4096];
            for (std::size_t got = std::fread(block, 1, sizeof block, file); got > 0;
                 got = std::fread(block, 1, sizeof block, file))
                saved.append(block, got);
            std::fclose(file);
        }
    }
    std::remove((directory + "/long.txt").c_str());
    ::rmdir(directory.c_str());
    EXPECT_EQ(saved.size(), line.size() + 2);
    EXPECT_TRUE(saved == line + "\r\n") << "the saved line differs from the typed one";
}

// A directory of its own for a test, removed with all it holds.
struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/wine-console-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

bool writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return static_cast<bool>(file.flush());
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lines of a file that would drive a terminal, and what the console shows
// of them: controls but TAB in caret notation, C1 and bidirectional controls
// as <U+202E>.
struct ControlLine {
    std::string_view line;
    std::string_view shown;
};

constexpr ControlLine controlLines[] = {
    {"rm -rf ~ \r\x1b[K[1]:print 'world'", "rm -rf ~ ^M^[[K[1]:print 'world'"},
    {"a\x1b[8mhidden\x1b[0mz", "a^[[8mhidden^[[0mz"},
    {"x\x1b[1A\x1b[2K", "x^[[1A^[[2K"},
    {"q\x1b[c", "q^[[c"},
    {"a\x7f\x07z", "a^?^Gz"},
    {"x = 1; \u202E// comment", "x = 1; <U+202E>// comment"},
    {"\u2066a\u2069\u202Ab\u202C", "<U+2066>a<U+2069><U+202A>b<U+202C>"},
    {"a\xc2\x9b"
     "2Jb",
     "a<U+009B>2Jb"},
    {"a\x9b"
     "2Jb",
     "a<U+009B>2Jb"},
};

std::string controlFile()
{
    std::string text;
    for (const ControlLine& control : controlLines)
        text += std::string(control.line) + "\r\n";
    return text;
}

// On the console the load's echo, the listing and the echo of the chosen key
// show the controls instead of obeying them; the lines stay as they are.
TEST(WineConsole, ControlsOfTheUsersTextAreShownOnTheConsole)
{
    const Scratch scratch;
    ASSERT_TRUE(writeFile(scratch.path + "/controls.txt", controlFile()));
    Launch launch;
    launch.directory = scratch.path;
    WineConsole console(launch);
    ASSERT_TRUE(console.waitForStart("Your choice is:"));
    console.pressKey('L');
    ASSERT_TRUE(console.waitForPrompt("Name of file to upload program from (ex. file.txt):")) << console.screenText();
    console.type("controls.txt\r");
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    std::string screen = console.screenText();
    for (std::size_t at = 0; at < std::size(controlLines); ++at)
        EXPECT_NE(screen.find("Line[" + std::to_string(at) + "] read:" + std::string(controlLines[at].shown) + "\n"),
                  std::string::npos)
            << controlLines[at].shown << "\n"
            << screen;

    console.pressKey('x');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
    console.pressKey('C');
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    screen = sinceTheLastChoice(console.screenText() + "Your choice is:");
    for (std::size_t at = 0; at < std::size(controlLines); ++at)
        EXPECT_NE(screen.find("\n[" + std::to_string(at) + "]:" + std::string(controlLines[at].shown) + "\n"),
                  std::string::npos)
            << controlLines[at].shown << "\n"
            << screen;
    // One listing: no answer of the console was taken for keys.
    EXPECT_EQ(occurrences(screen, "\n[0]:"), 1U) << screen;

    console.pressKey('x');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
    console.pressKey('\x1b');
    ASSERT_TRUE(console.waitFor([&] {
        return console.lastRow() == "Your choice is:" &&
               sinceTheLastChoice(console.screenText()).find(unknownCommand) != std::string::npos;
    })) << console.screenText();
    EXPECT_NE(sinceTheLastChoice(console.screenText()).find("Your choice is: ^[\n[?? UNKNOWN COMMAND]:\n"),
              std::string::npos)
        << console.screenText();

    // The lines themselves are unchanged: saved, the file is the one loaded.
    console.pressKey('S');
    ASSERT_TRUE(console.waitForPrompt("Name of file to save the program to (ex. file.txt):")) << console.screenText();
    console.type("saved.txt\r");
    ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
    console.pressKey('x');
    ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
    console.pressKey('Q');
    EXPECT_TRUE(exitedWith(console.waitForExit(), 0)) << console.screenText();
    EXPECT_TRUE(readFile(scratch.path + "/saved.txt") == controlFile());
}

// With standard output a file, every byte of the lines and of the key's
// echo goes out as it is. Keys come from the console, the file's name from
// standard input.
TEST(WineConsole, IntoAFileEveryByteGoesOutAsItIs)
{
    const Scratch scratch;
    ASSERT_TRUE(writeFile(scratch.path + "/controls.txt", controlFile()));
    ASSERT_TRUE(writeFile(scratch.path + "/input.txt", "controls.txt\r\n"));
    const std::string output = scratch.path + "/output.txt";
    Launch launch = throughProbe(false, scratch.path + "/input.txt");
    launch.outputFile = output;
    launch.directory = scratch.path;
    WineConsole console(launch);
    const auto waitForOutputEnding = [&](std::string_view end, std::chrono::seconds timeout = stepTimeout) {
        return console.waitFor([&] { return readFile(output).ends_with(end); }, timeout);
    };
    ASSERT_TRUE(waitForOutputEnding("Your choice is: ", startTimeout)) << readFile(output);
    for (const char* key : {"L", "x", "C", "x", "\x1b"}) {
        console.pressKey(key);
        const bool choice = std::string_view(key) == "x" || std::string_view(key) == "\x1b";
        ASSERT_TRUE(waitForOutputEnding(choice ? "Your choice is: " : "Press any key to continue."))
            << key << "\n"
            << readFile(output);
    }
    console.pressKey('Q');
    EXPECT_TRUE(exitedWith(console.waitForExit(), 0)) << console.screenText();

    const std::string said = readFile(output);
    std::string echo;
    std::string listing;
    for (std::size_t at = 0; at < std::size(controlLines); ++at) {
        echo += "Line[" + std::to_string(at) + "] read:" + std::string(controlLines[at].line) + "\r\n";
        listing += "[" + std::to_string(at) + "]:" + std::string(controlLines[at].line) + "\r\n";
    }
    EXPECT_NE(said.find(echo), std::string::npos) << said;
    EXPECT_NE(said.find("The source code numbered in lines\r\n" + listing + "\r\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Your choice is: \x1b\r\n[?? UNKNOWN COMMAND]:\r\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("^["), std::string::npos) << said;
    EXPECT_EQ(said.find("<U+"), std::string::npos) << said;
}

// Keys come from the console's key events also when standard input is a
// file: the probe starts the program on its console with standard input
// redirected (Wine gives no key events when standard input is a pipe
// from outside).
TEST(WineConsole, KeysFromTheConsoleLinesFromAFile)
{
    char pattern[] = "/tmp/wine-console-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string input = directory + "/input.txt";
    if (FILE* file = std::fopen(input.c_str(), "wb")) {
        std::fputs("from the file «ü»\r\n\r\n.\r\n", file);
        std::fclose(file);
    }
    {
        WineConsole console(throughProbe(false, input));
        ASSERT_TRUE(console.waitForStart("Your choice is:"));
        console.pressKey('A');
        ASSERT_TRUE(console.waitForPrompt("Press any key to continue.")) << console.screenText();
        EXPECT_NE(console.screenText().find("[0]:[1]:\nTotal number of lines:1\n"
                                            "The source code numbered in lines\n[0]:from the file «ü»\n"),
                  std::string::npos)
            << console.screenText();
        console.pressKey('x');
        ASSERT_TRUE(console.waitForPrompt("Your choice is:")) << console.screenText();
        console.pressKey('Q');
        EXPECT_TRUE(exitedWith(console.waitForExit(), 0));
        const std::string screen = console.screenText();
        const auto report = screen.find("console mode before");
        ASSERT_NE(report, std::string::npos) << screen;
        unsigned long before = 0;
        unsigned long after = 0;
        unsigned long exitCode = 1;
        ASSERT_EQ(std::sscanf(screen.c_str() + report, "console mode before %lx after %lx exit %lx", &before, &after,
                              &exitCode),
                  3);
        EXPECT_EQ(after, before);
        EXPECT_EQ(exitCode, 0UL);
        EXPECT_TRUE(console.settingsAsBefore());
    }
    std::remove(input.c_str());
    ::rmdir(directory.c_str());
}

// Without a terminal Wine gives no console: the menu's unknown-command row
// once, one line on standard error, status 1.
TEST(WineConsole, WithoutAConsoleEndsWithStatusOne)
{
    int input[2];
    int output[2];
    int errors[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(errors), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();  // no controlling terminal either
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(errors[1], 2);
        for (const int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
            ::close(fd);
        runProgramUnderWine(Launch{});
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    const std::string typed = "lines that no one asks for\r\n";
    EXPECT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(input[1]);
    const auto readAll = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t got = ::read(fd, buffer, sizeof buffer); got > 0; got = ::read(fd, buffer, sizeof buffer))
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return text;
    };
    const std::string said = readAll(output[0]);
    const std::string complaint = readAll(errors[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status;
    const std::string row = "[?? UNKNOWN COMMAND]:\r\n";
    const auto first = said.find(row);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(row, first + 1), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.size() - row.size()), row);
    EXPECT_NE(said.find("Your choice is: "), std::string::npos);
    ASSERT_FALSE(complaint.empty());
    EXPECT_EQ(complaint.find("\r\n"), complaint.size() - 2) << complaint;
}

}  // namespace
