// What a person at the terminal presses and sees: a key that sends several
// bytes is one choice, and the user's text is shown on the terminal, never
// obeyed by it.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

using namespace dialogue;
using namespace testsupport;

namespace {

using testsupport::PrintTo;

struct KeyCase {
    const char* name;
    std::string_view bytes;
};

const std::string escapeChoice = inert('\x1b');

class KeyWithoutCharacter : public ::testing::TestWithParam<KeyCase> {};

// At the menu: one unknown choice, echoed as the ESC it stands for.
TEST_P(KeyWithoutCharacter, IsOneChoiceAtTheMenu)
{
    PtySession session;
    session.pressKeyOf(GetParam().bytes);
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(escapeChoice, quit()));
}

// At "Press any key to continue.": it continues, and nothing of it is left
// to be taken as a choice.
TEST_P(KeyWithoutCharacter, ContinuesAfterACommand)
{
    PtySession session;
    session.pressKey('P');
    session.pressKeyOf(GetParam().bytes);
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(inert('P'), quit()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyWithoutCharacter,
    ::testing::Values(KeyCase{"Escape", "\x1b"}, KeyCase{"Up", "\x1b[A"}, KeyCase{"Down", "\x1b[B"},
                      KeyCase{"Right", "\x1b[C"}, KeyCase{"Left", "\x1b[D"}, KeyCase{"UpInApplicationMode", "\x1bOA"},
                      KeyCase{"Home", "\x1b[H"}, KeyCase{"End", "\x1b[F"}, KeyCase{"HomeOfTheLinuxConsole", "\x1b[1~"},
                      KeyCase{"EndOfTheLinuxConsole", "\x1b[4~"}, KeyCase{"Delete", "\x1b[3~"}, KeyCase{"F1", "\x1bOP"},
                      KeyCase{"F4", "\x1bOS"}, KeyCase{"F1OfTheLinuxConsole", "\x1b[[A"}, KeyCase{"F5", "\x1b[15~"},
                      KeyCase{"F12", "\x1b[24~"}, KeyCase{"ShiftF12", "\x1b[24;2~"}, KeyCase{"CtrlUp", "\x1b[1;5A"},
                      KeyCase{"AltA",
                              "\x1b"
                              "a"},
                      KeyCase{"AltShiftQ", "\x1bQ"},
                      KeyCase{"AltE",
                              "\x1b"
                              "e"}),
    caseName);

// Keys typed ahead arrive in one block; each is still a choice of its own,
// an Escape right before another key's ESC included.
TEST(Keys, TypedAheadInOneBlockStaySeparate)
{
    PtySession session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("\x1b[A\x1bOP\x1b\x1b[Dq");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(escapeChoice, escapeChoice, escapeChoice, escapeChoice, quit('q')));
}

// ---------------------------------------------------------------- the screen

struct ShownCase {
    const char* name;
    std::string_view line;   // as the file holds it
    std::string_view shown;  // as the terminal shows it
};

class ShownLine : public ::testing::TestWithParam<ShownCase> {
protected:
    // Loads a file holding the line, lists it and saves it again, with
    // standard output on the terminal or a pipe; the copy saved must be the
    // file loaded.
    struct Seen {
        std::string output;
        std::string screen;
    };

    // With intoFile, standard output goes to a file: its prompts cannot be
    // watched, so the keys are typed ahead once the first is awaited.
    Seen run(TerminalSetup terminal, bool intoFile = false)
    {
        const std::string file = cat(GetParam().line, "\n");
        writeFile(directory.path() / "in.txt", file);
        SessionOptions options{.terminal = terminal, .workDirectory = directory.path().string()};
        options.rows = 120;
        options.columns = 200;
        const std::filesystem::path outputFile = directory.path() / "output";
        if (intoFile)
            options.outputFile = outputFile.string();
        PtySession session(options);
        session.send("in.txt\nout.txt\n");
        if (intoFile) {
            EXPECT_TRUE(waitForKeyMode(session));
            session.type("L C S Q");
        } else {
            session.pressKeys("L C S Q");
        }
        EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
        EXPECT_EQ(readFile(directory.path() / "out.txt"), file);
        return {intoFile ? readFile(outputFile).value_or("") : session.output(), session.screen()};
    }

    TempDirectory directory;
};

TEST_P(ShownLine, OnTheTerminalControlsAreShownNotObeyed)
{
    const auto [output, screen] = run(TerminalSetup::outputShown);
    EXPECT_NE(screen.find(cat("Line[0] read:", GetParam().shown, "\n")), std::string::npos) << screen;
    EXPECT_NE(screen.find(cat("\n[0]:", GetParam().shown, "\n")), std::string::npos) << screen;
    // One listing: no answer of the terminal was taken for keys.
    EXPECT_EQ(output.find("[0]:", output.find("[0]:") + 1), std::string::npos) << screen;
}

// Into a pipe, and into a file, every byte goes out as it is.
TEST_P(ShownLine, IntoAPipeEveryByteGoesOutAsItIs)
{
    EXPECT_EQ(run(TerminalSetup::keysOnly).output,
              cat(load({std::string(GetParam().line)}), display({std::string(GetParam().line)}), save(1), quit()));
}

TEST_P(ShownLine, IntoAFileEveryByteGoesOutAsItIs)
{
    EXPECT_EQ(run(TerminalSetup::keysOnly, true).output,
              cat(load({std::string(GetParam().line)}), display({std::string(GetParam().line)}), save(1), quit()));
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ShownLine,
    ::testing::Values(ShownCase{"CarriageReturnAndEraseToEnd", "rm -rf ~ \r\x1b[K[1]:print 'world'",
                                "rm -rf ~ ^M^[[K[1]:print 'world'"},
                      ShownCase{"HiddenText", "a\x1b[8mhidden\x1b[0mz", "a^[[8mhidden^[[0mz"},
                      ShownCase{"EraseTheRowAbove", "x\x1b[1A\x1b[2K", "x^[[1A^[[2K"},
                      ShownCase{"TerminalAnswersAQuery", "q\x1b[c", "q^[[c"},
                      ShownCase{"DeleteAndBell", "a\x7f\x07z", "a^?^Gz"},
                      ShownCase{"RightToLeftOverride", "x = 1; \u202E// comment", "x = 1; <U+202E>// comment"},
                      ShownCase{"IsolatesAndEmbeddings", "\u2066a\u2069\u202Ab\u202C",
                                "<U+2066>a<U+2069><U+202A>b<U+202C>"},
                      ShownCase{"C1ControlInUtf8",
                                "a\xc2\x9b"
                                "2Jb",
                                "a<U+009B>2Jb"},
                      ShownCase{"C1ByteOfNoCharacter",
                                "a\x9b"
                                "2Jb",
                                "a<U+009B>2Jb"},
                      ShownCase{"OtherCharactersAsTheyAre", "π ≠ 3", "π ≠ 3"}),
    caseName);

// TAB moves to the next tab stop, as it always did.
TEST(Screen, TabStaysATab)
{
    const TempDirectory directory;
    writeFile(directory.path() / "in.txt", "a\tb\n");
    const SessionOptions options{.terminal = TerminalSetup::outputShown, .workDirectory = directory.path().string()};
    PtySession session(options);
    session.send("in.txt\n");
    session.pressKeys("L C Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_NE(session.output().find("[0]:a\tb\r\n"), std::string::npos) << session.output();
    EXPECT_NE(session.output().find("read:a\tb\r\n"), std::string::npos) << session.output();
}

// The echo of the chosen key: Escape is shown, and the banner after it is
// not swallowed; Enter echoes as the line break it is.
TEST(Screen, TheEchoOfAControlKeyIsShown)
{
    const SessionOptions options{.terminal = TerminalSetup::outputShown, .rows = 120};
    PtySession session(options);
    session.pressKeys("\x1b\x7f\n");
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    const std::string screen = session.screen();
    EXPECT_NE(screen.find(cat(choicePrompt, "^[\n[?? UNKNOWN COMMAND]:\n")), std::string::npos) << screen;
    EXPECT_NE(screen.find(cat(choicePrompt, "^?\n[?? UNKNOWN COMMAND]:\n")), std::string::npos) << screen;
    // The row ends where the prompt's last blank is dropped.
    EXPECT_NE(screen.find("Your choice is:\n\n[?? UNKNOWN COMMAND]:\n"), std::string::npos) << screen;
}

}  // namespace
