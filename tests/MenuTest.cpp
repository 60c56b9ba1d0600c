// The menu, its command table and the trailer, key by key.

#include "Dialogue.h"
#include "Scripted.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace dialogue;

namespace {

// Drives the menu through whole sessions and checks what it prints. In the table-driven part each
// case pairs a string of keys with the full dialogue expected, pieced together from the dialogue
// helpers, and both go to expectSession. The last test instead runs one long session per letter
// case and searches its output for the banners.
struct MenuCase {
    const char* name;
    std::string keys;
    std::string expected;
};

// Test names and failure reports show the case by its name.
void PrintTo(const MenuCase& value, std::ostream* stream) { *stream << value.name; }

// No trailer follows an unknown command, so the very next key is read as a command again.
std::string unknown(char key) { return choose(key, "[?? UNKNOWN COMMAND]:"); }

std::vector<MenuCase> menuCases()
{
    // Keys and expected pieces must stay in step: in "c_q", c displays the empty listing, _
    // answers the trailer and q quits. Enter is sent as \r but expected back as \n.
    return {
        {"QuitUpper", "Q", quit('Q')},
        {"QuitLower", "q", quit('q')},
        {"DisplayEmptyLower", "c_q",
         choose('c', "[CODE DISPLAY]:") + listing({}) + trailer("[CODE DISPLAY]") + quit('q')},
        {"ParseUpper", "P Q",
         choose('P', "[PARSE AND INDENT SOURCE CODE]:") + trailer("[PARSE AND INDENT SOURCE CODE]") + quit()},
        {"ParseLower", "p Q",
         choose('p', "[PARSE AND INDENT SOURCE CODE]:") + trailer("[PARSE AND INDENT SOURCE CODE]") + quit()},
        {"ExecuteUpper", "E Q",
         choose('E', "[EXECUTE TO RUN PROGRAM]:") + trailer("[EXECUTE TO RUN PROGRAM]") + quit()},
        {"ExecuteLower", "e Q",
         choose('e', "[EXECUTE TO RUN PROGRAM]:") + trailer("[EXECUTE TO RUN PROGRAM]") + quit()},
        {"ToggleHasNoTrailer", "TtQ",
         choose('T', "[TOGGLE the debug mode]:") + choose('t', "[TOGGLE the debug mode]:") + quit()},
        {"UnknownKeys", "1 xZ\x1b!Q",
         unknown('1') + unknown(' ') + unknown('x') + unknown('Z') + unknown('\x1b') + unknown('!') + quit()},
        {"EnterIsUnknown", "\rQ", unknown('\n') + quit()},
        {"HighCodeIsUnknown", "\xe9\xffQ", unknown('\xe9') + unknown('\xff') + quit()},
        // The key at "Press any key to continue." is swallowed, Q included.
        {"TrailerSwallowsQuit", "PQQ",
         choose('P', "[PARSE AND INDENT SOURCE CODE]:") + trailer("[PARSE AND INDENT SOURCE CODE]") + quit()},
        {"TrailerSwallowsCommand", "EDQ",
         choose('E', "[EXECUTE TO RUN PROGRAM]:") + trailer("[EXECUTE TO RUN PROGRAM]") + quit()},
    };
}

class MenuKeys : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuKeys, WritesExactDialogue) { expectSession(GetParam().keys, "", GetParam().expected); }

// The case name becomes part of the test name, so it must be unique here and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Menu, MenuKeys, ::testing::ValuesIn(menuCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every command letter in either case selects its own row: one session that
// goes through all of them on an empty program and with no input to read.
TEST(Menu, EveryLetterSelectsItsRowInBothCases)
{
    const std::string rows = "LSCAIDRPET";
    for (const bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "lower case" : "upper case");
        std::string keys;
        for (const char row : rows) {
            // Shifts the letter by its place in the alphabet: 'L' is 11 past 'A', which gives 'l'.
            const char key = lower ? static_cast<char>(row - 'A' + 'a') : row;
            keys += key;
            // The space answers the trailer; without it the next letter would be swallowed. T has
            // no trailer, so a space there would itself count as an unknown command.
            if (row != 'T')
                keys += ' ';
        }
        keys += 'Q';
        const SessionResult result = runSession(keys, "", {}, true);
        EXPECT_TRUE(exitedWith(result.status, 0));
        // The newlines on both sides require each banner to fill a line by itself.
        for (const char* banner :
             {"[LOAD PROGRAM]:", "[SAVE]:", "[CODE DISPLAY]:", "[APPEND]:", "[INSERT LINES]:", "[DELETE LINES]:",
              "[REPLACE]:", "[PARSE AND INDENT SOURCE CODE]:", "[EXECUTE TO RUN PROGRAM]:", "[TOGGLE the debug mode]:"})
            EXPECT_NE(result.output.find(std::string("\n") + banner + "\n"), std::string::npos) << banner;
        // Also shows that no key fell out of step and reached the menu as a stray space.
        EXPECT_EQ(result.output.find("[?? UNKNOWN COMMAND]:"), std::string::npos);
    }
}

}  // namespace
