// The tests of one command, all in one file of tests/commands/: its row of
// the command table (letter, banner, trailer's label), its dialogue on an
// empty program, its cases and its model for the fuzz target. Registry.cpp
// holds the one table of them, in the menu's order; the cases of every
// letter, the fuzz target and Dialogue.h's rowFor go through it. Standard
// library only: the fuzz target and the Windows build use it too.
#pragma once

#include "Dialogue.h"
#include "DialogueCases.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace commands {

using dialogue::Lines;
using testsupport::DialogueCase;

struct CommandTests {
    // Every part must be given: a command without its empty dialogue, its
    // cases or its model does not build.
    constexpr CommandTests(const dialogue::Row& row, std::string (*onEmptyProgram)(char key),
                           std::vector<DialogueCase> (*cases)(),
                           std::string (*check)(std::string_view body, const Lines& before, const Lines& after))
        : row(row), onEmptyProgram(onEmptyProgram), cases(cases), check(check)
    {}

    dialogue::Row row;
    // All the command writes, chosen with key (either case), from the menu
    // to its trailer, on an empty program with nothing on standard input.
    std::string (*onEmptyProgram)(char key);
    // Its own cases: whole sessions, each by exact output.
    std::vector<DialogueCase> (*cases)();
    // The fuzz target's model: whether body (what the command wrote between
    // its banner and its trailer) and the lines after it can follow from the
    // lines before; what is wrong, or empty.
    std::string (*check)(std::string_view body, const Lines& before, const Lines& after);
};

// Every command in the menu's order, then the row of every other key
// (letter 0).
std::span<const CommandTests* const> registered();
// The command a key code selects: the ASCII letters of the table in either
// case; every other code, those above 127 included, the last one.
const CommandTests& commandFor(unsigned char key);
// Every command's own cases, in the table's order.
std::vector<DialogueCase> commandCases();

// ------------------------------------------------ for the cases of commands

// Programs that cases start from.
inline const Lines abc = {"a", "b", "c"};
inline const Lines abcd = {"a", "b", "c", "d"};

// One command on a program built with A first (none when before is empty),
// then a C listing and Q.
inline DialogueCase edit(std::string name, const Lines& before, char key, const std::string& input,
                         const std::string& steps, const Lines& after)
{
    using namespace dialogue;
    DialogueCase session{std::move(name), "", "", ""};
    if (!before.empty()) {
        session.keys = "A ";
        session.input = entry(before);
        session.expected = append({}, before);
    }
    session.keys += cat(std::string(1, key), " C Q");
    session.input += input;
    session.expected += cat(command(key, steps, after), display(after), quit());
    return session;
}

inline DialogueCase scripted(std::string name, const dialogue::Script& script, testsupport::Files before = {},
                             std::optional<testsupport::Files> after = {})
{
    return {std::move(name), script.keys, script.input, script.expected, std::move(before), std::move(after)};
}

inline DialogueCase posixOnly(DialogueCase entry)
{
    entry.posixOnly = true;
    return entry;
}

// ------------------------------------------------- for the models of commands

inline bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Takes prefix off the front of text; false when text does not start with it.
inline bool take(std::string_view& text, std::string_view prefix)
{
    if (!startsWith(text, prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Reads a decimal number off the front of text.
inline bool takeNumber(std::string_view& text, std::size_t& number)
{
    std::size_t digits = 0;
    number = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 19)
        number = number * 10 + static_cast<std::size_t>(text[digits++] - '0');
    text.remove_prefix(digits);
    return digits > 0;
}

// "listing" unless rest is the listing of the lines.
inline std::string listingOf(const Lines& lines, std::string_view rest)
{
    return rest == dialogue::listing(lines) ? "" : "listing";
}

// The model of a command that does nothing: it writes nothing between its
// banner and its trailer and changes no line.
inline std::string writesNothing(std::string_view body, const Lines& before, const Lines& after)
{
    if (!body.empty())
        return "output of a command that does nothing";
    return after == before ? "" : "the lines changed";
}

}  // namespace commands
