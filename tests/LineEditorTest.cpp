// The line editor in this process: the keys decoded from the bytes a
// terminal sends, the line kept as the bytes typed, and, through libvterm,
// what the screen shows of it. No terminal is needed.

#include "PtySession.h"
#include "TestSupport.h"

#include "console/Keys.h"
#include "console/LineEditor.h"
#include "console/LineFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using console::Key;
using testsupport::caseName;
using testsupport::PrintTo;

namespace {

// ------------------------------------------------------------- the keys

struct KeyCase {
    const char* name;
    std::string bytes;
    std::size_t length;  // of the key at their start
    Key::Kind kind;
    char final = 0;
    int parameter = 0;
    int modifiers = 0;
};

const KeyCase keyCases[] = {
    {"Letter", "ab", 1, Key::Kind::character},
    {"CharacterOfTwoBytes", "\xc3\xa9x", 2, Key::Kind::character},
    {"CharacterOfFourBytes", "\xf0\x9f\x98\x80", 4, Key::Kind::character},
    {"LatinOneByteAlone", "\xe9x", 1, Key::Kind::character},
    {"OverlongFormIsTwoBytesOfNone", "\xc0\xaf", 1, Key::Kind::character},
    {"SurrogateIsNoCharacter", "\xed\xa0\x80", 1, Key::Kind::character},
    {"AboveTheLastCodePoint", "\xf4\x90\x80\x80", 1, Key::Kind::character},
    {"LoneContinuationByte", "\x80", 1, Key::Kind::character},
    {"Tab", "\tx", 1, Key::Kind::control},
    {"Delete", "\x7f", 1, Key::Kind::control},
    {"Left", "\x1b[Dx", 3, Key::Kind::sequence, 'D'},
    {"CtrlLeft", "\x1b[1;5D", 6, Key::Kind::sequence, 'D', 1, Key::ctrl},
    {"AltUp", "\x1b[1;3A", 6, Key::Kind::sequence, 'A', 1, Key::altKey},
    {"ShiftF3", "\x1b[1;2R", 6, Key::Kind::sequence, 'R', 1, Key::shift},
    {"F5", "\x1b[15~", 5, Key::Kind::sequence, '~', 15},
    {"ShiftF12", "\x1b[24;2~x", 7, Key::Kind::sequence, '~', 24, Key::shift},
    {"F1InApplicationMode", "\x1bOPx", 3, Key::Kind::sequence, 'P'},
    {"F1OfTheLinuxConsole", "\x1b[[Ax", 4, Key::Kind::sequence, 'A'},
    {"PasteStart", "\x1b[200~text", 6, Key::Kind::pasteStart, '~', 200},
    {"PasteEnd", "\x1b[201~", 6, Key::Kind::pasteEnd, '~', 201},
    {"AltB",
     "\x1b"
     "b",
     2, Key::Kind::alt},
    {"AltBackspace", "\x1b\x7f", 2, Key::Kind::alt},
    {"AltAndACharacterOfTwoBytes", "\x1b\xc3\xa9", 3, Key::Kind::alt},
    {"EscapeBeforeAnotherKey", "\x1b\x1b[A", 1, Key::Kind::escape},
};

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, TakesTheWholeKey)
{
    Key key;
    ASSERT_EQ(console::decodeKey(GetParam().bytes, true, key), GetParam().length);
    EXPECT_EQ(key.kind, GetParam().kind);
    EXPECT_EQ(key.bytes, std::string_view(GetParam().bytes).substr(0, GetParam().length));
    if (key.kind != Key::Kind::character && key.kind != Key::Kind::control && key.kind != Key::Kind::alt &&
        key.kind != Key::Kind::escape) {
        EXPECT_EQ(key.final, GetParam().final);
        EXPECT_EQ(key.parameter, GetParam().parameter);
        EXPECT_EQ(key.modifiers, GetParam().modifiers);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoding, ::testing::ValuesIn(keyCases), caseName);

// A key cut short, with more to come, waits for the rest; with nothing more
// to come it is taken as it stands.
TEST(Keys, TheStartOfAKeyWaitsForTheRest)
{
    for (const std::string_view start :
         {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[[", "\xe0\xa4", "\xf0\x9f\x98", "\x1b\xc3"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(start)));
        Key key;
        EXPECT_EQ(console::decodeKey(start, false, key), 0U);
        EXPECT_GT(console::decodeKey(start, true, key), 0U);
    }
    Key key;
    ASSERT_EQ(console::decodeKey("\x1b", true, key), 1U);
    EXPECT_EQ(key.kind, Key::Kind::escape);
    ASSERT_EQ(console::decodeKey("\xe0\xa4", true, key), 1U);
    EXPECT_EQ(key.kind, Key::Kind::character);
}

// ------------------------------------------------------------- the line

// The editor fed as the line reader feeds it, one piece of bytes after
// another: the lines it gives, and the terminal it draws on.
class Editing {
public:
    explicit Editing(int width = 80, console::LineView::Mode mode = console::LineView::Mode::rows,
                     std::string prompt = "[0]:")
        : screen(24, width), width(width), mode(mode), prompt(std::move(prompt))
    {
        console::useUtf8Widths();
        screen.feed(this->prompt);
        begin();
    }

    // Feeds bytes; false once the editor has asked for the end of input.
    bool feed(std::string_view bytes)
    {
        typed.append(bytes);
        for (;;) {
            const console::LineFeed::Step step = lineFeed.take(typed, nullptr, sink);
            view.update(editor, sink);
            if (step == console::LineFeed::Step::endOfInput) {
                ended = true;
                return false;
            }
            if (step != console::LineFeed::Step::lineDone)
                return true;
            view.finish(editor, sink);
            lines.push_back(editor.takeLine());
            screen.feed(prompt);
            begin();
        }
    }

    void resize(int newWidth)
    {
        screen.resize(24, newWidth);
        view.resize(editor, sink, newWidth);
    }

    console::History history;
    console::LineEditor editor{history};
    console::LineView view;
    console::LineFeed lineFeed{editor, view};
    console::ByteQueue typed;
    Screen screen;
    std::vector<std::string> lines;
    std::string drawn;  // every byte the terminal was sent
    bool ended = false;

private:
    void begin()
    {
        editor.begin();
        view.begin(prompt, mode, width);
    }

    int width;
    console::LineView::Mode mode;
    std::string prompt;
    const console::LineView::Sink sink = [this](std::string_view bytes) {
        drawn.append(bytes);
        screen.feed(bytes);
    };
};

struct LineCase {
    const char* name;
    std::string typed;   // Enter included
    std::string stored;  // the line entered
};

const std::string acute = "\xcc\x81";           // U+0301, a combining mark
const std::string heart = "\xe2\x9d\xa4";       // U+2764
const std::string emojiStyle = "\xef\xb8\x8f";  // U+FE0F, a variation selector
const std::string left = "\x1b[D";
const std::string right = "\x1b[C";
const std::string home = "\x1b[H";

const LineCase lineCases[] = {
    // What is typed is what is kept.
    {"TabInsertsATab", "a\tb\r", "a\tb"},
    {"CtrlLeftMovesByAWord", "one two\x1b[1;5DX\r", "one Xtwo"},
    {"KeysWithoutAnActionInsertNothing", "a\x1b[15~\x1b[5~\x1b[6~\x1b[2~\x1b[1;2R\x1b[1;3A\x1bOQ\x1b[24;5~b\r", "ab"},
    {"LatinOneBytesStayAsTheyAre", "caf\xe9\r", "caf\xe9"},
    {"CtrlVThenCtrlMInsertsACarriageReturn", "a\x16\rb\r", "a\rb"},
    {"CtrlVThenAControl", "a\x16\x01\x16\x1b\r", "a\x01\x1b"},
    {"UnboundControlsInsertNothing",
     "a\x07\x0f\x18\x1c"
     "b\r",
     "ab"},
    // The keys.
    {"CtrlAAndCtrlE",
     "bc\x01"
     "a\x05"
     "d\r",
     "abcd"},
    {"CtrlBAndCtrlF",
     "ac\x02"
     "b\x06"
     "d\r",
     "abcd"},
    {"HomeAndEndAsTerminalsSendThem",
     "b\x1bOHa\x1bOF"
     "c\x1b[1~0\x1b[4~d\x1b[7~<\x1b[8~>\r",
     "<0abcd>"},
    {"CtrlDDeletesUnderTheCursor", "abc\x01\x04\r", "bc"},
    {"DeleteKey", "abc" + left + left + "\x1b[3~\r", "ac"},
    {"BackspaceAndCtrlH", "abcd\x7f\x08\r", "ab"},
    {"CtrlKKillsToTheEnd", "one two" + left + left + left + "\x0b\r", "one "},
    {"CtrlUKillsToTheStart", "one two" + left + left + left + "\x15\r", "two"},
    {"CtrlWKillsBackToWhiteSpace", "say foo-bar.baz\x17\r", "say "},
    {"CtrlYYanksWhatWasKilled", "one two\x17\x01\x19 \r", "two one "},
    {"KillsInARowYankAsOne", "a b c\x17\x17\x19\x19\r", "a b cb c"},
    {"CtrlTSwapsTwoCharacters", "abdc\x02\x14\r", "abcd"},
    {"CtrlTAtTheEndSwapsTheLastTwo", "ab\x14\r", "ba"},
    {"AltBAndAltF",
     "one two\x1b"
     "bX\x1b"
     "b\x1b"
     "b\x1b"
     "fY\r",
     "oneY Xtwo"},
    {"AltDKillsAWord",
     "one two\x01\x1b"
     "d\r",
     " two"},
    {"AltBackspaceKillsAWordBack", "one two\x1b\x7f\r", "one "},
    {"CtrlUnderscoreUndoes", "one\x17two\x1f\x1f\r", "one"},
    {"UndoOfTypingTakesTheRunTyped", "abc def\x1f\r", ""},
    {"CtrlRightMovesByAWord", "one two\x01\x1b[1;5CX\r", "oneX two"},
    // By what a person sees as one character.
    {"CombiningMarkGoesWithItsLetter", "cafe" + acute + left + left + "\x7f\r", "cfe" + acute},
    {"BackspaceTakesTheMarkWithItsLetter", "cafe" + acute + "\x7f\r", "caf"},
    {"VariationSelectorStaysWithItsCharacter", heart + emojiStyle + home + right + "x\r", heart + emojiStyle + "x"},
    {"WideCharacters",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
     "ab" +
         left + left + "\x7f\r",
     "\xe6\x97\xa5\xe6\x9c\xac"
     "ab"},
    {"ByteOfNoCharacterIsOneCharacter", "a\xe9\xff" + left + "\x7f\r", "a\xff"},
    // Pasted text, every byte as it is.
    {"PastedTabsAndControls",
     "\x1b[200~a\tb\x01"
     "c\x1b[Dd\x1b[201~\r",
     "a\tb\x01"
     "c\x1b[Dd"},
};

class LineKept : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineKept, AsTyped)
{
    Editing editing;
    editing.feed(GetParam().typed);
    ASSERT_EQ(editing.lines.size(), 1U) << editing.screen.text();
    EXPECT_EQ(editing.lines[0], GetParam().stored);
}

// The same bytes, one a read: a character whose bytes come in several reads
// is the same character. (An escape sequence comes whole from a terminal:
// each is fed in one piece.)
TEST_P(LineKept, ByteByByte)
{
    Editing editing;
    std::string_view rest = GetParam().typed;
    while (!rest.empty()) {
        std::size_t length = 1;
        Key key;
        if (rest[0] == '\x1b')
            length = console::decodeKey(rest, true, key);
        editing.feed(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    ASSERT_EQ(editing.lines.size(), 1U);
    EXPECT_EQ(editing.lines[0], GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Editor, LineKept, ::testing::ValuesIn(lineCases), caseName);

TEST(Editor, ACharacterSplitAcrossReadsIsDecodedWhole)
{
    std::string typed = "x";
    for (int i = 0; i < 3000; ++i)
        typed += "\xc3\xa9";
    Editing editing;
    for (std::size_t at = 0; at < typed.size(); at += 1024)
        editing.feed(std::string_view(typed).substr(at, 1024));
    editing.feed("\r");
    ASSERT_EQ(editing.lines.size(), 1U);
    EXPECT_TRUE(editing.lines[0] == typed) << "kept " << editing.lines[0].size() << " bytes";
}

TEST(Editor, CtrlDOnAnEmptyLineEndsTheInput)
{
    Editing editing;
    EXPECT_TRUE(editing.feed("a\x7f"));
    EXPECT_FALSE(editing.feed("\x04"));
    EXPECT_TRUE(editing.lines.empty());
}

// A paste's line breaks end lines; what follows the line that ends stays
// for the next ones, a paste's end cut across reads included.
TEST(Editor, APasteEndsLinesAtItsLineBreaks)
{
    Editing editing;
    editing.feed("\x1b[200~one\r\ntwo\rthr");
    editing.feed("ee\x1b[20");
    editing.feed("1~ four\r");
    EXPECT_EQ(editing.lines, (std::vector<std::string>{"one", "two", "three four"}));
}

TEST(Editor, UpAndDownGoThroughTheLinesOfThisRun)
{
    Editing editing;
    editing.feed("first\rsecond\r\x1b[A\x1b[A!\r");
    editing.feed("draft\x1b[A\x1b[B\x1b[B?\r");
    EXPECT_EQ(editing.lines, (std::vector<std::string>{"first", "second", "first!", "draft?"}));
}

TEST(Editor, CtrlRFindsAnEarlierLine)
{
    Editing editing;
    editing.feed("alpha\rbeta\ralphabet\r");
    editing.feed(
        "\x12"
        "alp\r");
    editing.feed(
        "\x12"
        "alp\x12\r");
    editing.feed(
        "\x12"
        "bet\x1b[D!\r");
    editing.feed("kept\x12zzz\x07\r");
    EXPECT_EQ(editing.lines,
              (std::vector<std::string>{"alpha", "beta", "alphabet", "alphabet", "alpha", "alph!abet", "kept"}));
}

TEST(History, HoldsAThousandLinesAndEightMebibytesAtMost)
{
    console::History history;
    for (int i = 0; i < 1005; ++i)
        history.add("line " + std::to_string(i));
    ASSERT_EQ(history.size(), console::History::maxLines);
    EXPECT_EQ(history[0], "line 5");
    EXPECT_EQ(history[999], "line 1004");

    console::History large;
    const std::size_t mebibyte = std::size_t{1} << 20;
    for (int i = 0; i < 9; ++i)
        large.add(std::string(mebibyte, static_cast<char>('a' + i)));
    EXPECT_LE(large.bytes(), console::History::maxBytes);
    EXPECT_EQ(large.size(), 8U);
    EXPECT_EQ(large[0][0], 'b');
    large.add(std::string(console::History::maxBytes + 1, 'z'));
    EXPECT_EQ(large[large.size() - 1][0], 'i');
    EXPECT_EQ(large.size(), 8U);
}

// ------------------------------------------------------------ the screen

struct ScreenCase {
    const char* name;
    std::string typed;  // no Enter
    std::string row;    // the cursor's row
    int cursorColumn;
};

const ScreenCase screenCases[] = {
    {"CombiningMarkDrawnWithItsLetter", "cafe" + acute + left + left + "\x7f", "[0]:cfe\xcc\x81", 5},
    {"CursorAfterAWideCharacter",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
     "ab" +
         left + left + "\x7f",
     "[0]:\xe6\x97\xa5\xe6\x9c\xac"
     "ab",
     8},
    {"VariationSelector", heart + emojiStyle + home + right + "x", "[0]:" + heart + emojiStyle + "x", 6},
    {"BytesOfNoCharacterShownByNumber", "caf\xe9!", "[0]:caf<E9>!", 12},
    {"ControlsInCaretNotation",
     "a\x16\x01"
     "b\x16\x1b"
     "c",
     "[0]:a^Ab^[c", 11},
    {"ControlsThatReorderTextShownByNumber",
     "a\xe2\x80\xae"
     "b",
     "[0]:a<U+202E>b", 14},
    {"TabAsSpacesToTheNextStop", "a\tb", "[0]:a   b", 9},
};

class Drawn : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(Drawn, TheScreenShowsWhatIsStored)
{
    Editing editing;
    editing.feed(GetParam().typed);
    EXPECT_EQ(editing.screen.cursorRow(), GetParam().row);
    EXPECT_EQ(editing.screen.cursorColumn(), GetParam().cursorColumn);
}

INSTANTIATE_TEST_SUITE_P(Editor, Drawn, ::testing::ValuesIn(screenCases), caseName);

// The prompt and the line wrap over the rows they need, and are drawn again
// there as the line changes.
TEST(Screen, ALongLineWrapsOverRows)
{
    Editing editing(20);
    editing.feed(std::string(30, 'w') + home + "Y");
    EXPECT_EQ(editing.screen.text(), "[0]:Y" + std::string(15, 'w') + "\n" + std::string(15, 'w'));
    EXPECT_EQ(editing.screen.cursorRow(), "[0]:Y" + std::string(15, 'w'));
    EXPECT_EQ(editing.screen.cursorColumn(), 5);
    editing.feed("\x05\x7f\x7f");
    EXPECT_EQ(editing.screen.text(), "[0]:Y" + std::string(15, 'w') + "\n" + std::string(13, 'w'));
    // A wide character does not fit in the last column: it goes to the next
    // row whole.
    Editing wide(10);
    wide.feed("abcde\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(wide.screen.text(), "[0]:abcde\n\xe6\x97\xa5\xe6\x9c\xac");
    wide.feed(home);
    EXPECT_EQ(wide.screen.cursorColumn(), 4);
    wide.feed("\x05");
    EXPECT_EQ(wide.screen.cursorColumn(), 4);
    EXPECT_EQ(wide.screen.cursorRow(), "\xe6\x97\xa5\xe6\x9c\xac");
}

// A resize draws the line again at the new width at once.
TEST(Screen, AResizeDrawsAtTheNewWidth)
{
    Editing editing(40);
    editing.feed(std::string(30, 'x'));
    editing.resize(20);
    EXPECT_EQ(editing.screen.text(), "[0]:" + std::string(16, 'x') + "\n" + std::string(14, 'x'));
    EXPECT_EQ(editing.screen.cursorColumn(), 14);
}

// Ctrl-L clears the screen and draws the prompt and the line at its top.
TEST(Screen, CtrlLDrawsAgainAtTheTop)
{
    Editing editing;
    editing.screen.feed("\r\nsomething before\r\n");
    editing.feed("ab\x0c");
    EXPECT_EQ(editing.screen.text(), "[0]:ab");
}

// Sideways, the line keeps to the row it began on, after the prompt, and
// scrolls; nothing before it is written over.
TEST(Screen, SidewaysOneRowScrollsAndKeepsWhatWasThere)
{
    Editing editing(20, console::LineView::Mode::sideways);
    std::string typed;
    for (char c = 'a'; c <= 'z'; ++c)
        typed += c;
    editing.feed(typed);
    const std::string row = editing.screen.text();
    EXPECT_EQ(row.find('\n'), std::string::npos) << row;
    EXPECT_EQ(row.substr(0, 4), "[0]:");
    EXPECT_LE(row.size(), 19U) << row;
    EXPECT_EQ(row.back(), 'z');
    EXPECT_EQ(editing.drawn.find('\r'), std::string::npos);
    editing.feed(home);
    EXPECT_EQ(editing.screen.text().substr(0, 6), "[0]:ab");
    EXPECT_EQ(editing.screen.cursorColumn(), 4);
    editing.feed("\x7f\x04\x04");
    EXPECT_EQ(editing.screen.text().substr(0, 6), "[0]:cd");
    editing.feed("\r");
    EXPECT_EQ(editing.lines, (std::vector<std::string>{typed.substr(2)}));
}

}  // namespace
