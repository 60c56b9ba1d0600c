// The one table of the commands' tests (tests/commands/*.cpp), in the
// menu's order. A command the program has and this table has not fails the
// cases of the letters of no command; one this table has and the program
// has not fails the cases of every letter.

#include "commands/Command.h"

#include <algorithm>
#include <iterator>

namespace commands {

extern const CommandTests quitCommand, loadCommand, saveCommand, displayCommand, appendCommand, insertCommand,
    deleteCommand, replaceCommand, parseCommand, executeCommand, toggleCommand, unknownKey;

namespace {

const CommandTests* const table[] = {
    &quitCommand,   &loadCommand,    &saveCommand,  &displayCommand, &appendCommand, &insertCommand,
    &deleteCommand, &replaceCommand, &parseCommand, &executeCommand, &toggleCommand, &unknownKey,
};

}  // namespace

std::span<const CommandTests* const> registered() { return table; }

const CommandTests& commandFor(unsigned char key)
{
    const int letter = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
    const auto* found = std::find_if(std::begin(table), std::end(table) - 1,
                                     [letter](const CommandTests* entry) { return entry->row.letter == letter; });
    return **found;
}

std::vector<DialogueCase> commandCases()
{
    std::vector<DialogueCase> cases;
    for (const CommandTests* entry : table) {
        std::vector<DialogueCase> own = entry->cases();
        cases.insert(cases.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return cases;
}

}  // namespace commands

dialogue::Row dialogue::rowFor(unsigned char key) { return commands::commandFor(key).row; }
