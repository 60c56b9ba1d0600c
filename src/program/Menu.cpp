#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "platform/Console.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view starLine = "****************************************************";

constexpr std::string_view menuHeading = "**  MENU:(press a character to select an option)  **";

// One row per command, in the menu's order: the menu's line of the command,
// whether an empty line comes before it, what the command writes first and
// the label of its trailer.
struct CommandRow {
    char key;                // upper case; 0 for the row of every other code
    std::string_view entry;  // its line in the menu; empty: not in the menu
    bool startsGroup;        // an empty line before the entry
    std::string_view banner;
    void (InterpreterInterface::*command)();
    std::string_view label;  // empty: no trailer
};

constexpr CommandRow commandTable[] = {
    {'Q', "Q. [QUIT]     Quit.", false, "[QUIT]:", nullptr, ""},
    {'L', "L. [LOAD}     Read in a program (lines of statements) from a file", false,
     "[LOAD PROGRAM]:", &InterpreterInterface::loadProgram, "[LOAD PROGRAM]"},
    {'S', "S. [SAVE]     Save lines of statement as a program into a file", false,
     "[SAVE]:", &InterpreterInterface::saveCode, "[SAVE CODE INTO A FILE]"},
    {'C', "C. [CODE DISPLAY]  Display the source code as lines of statements", true,
     "[CODE DISPLAY]:", &InterpreterInterface::displayCode, "[CODE DISPLAY]"},
    {'A', "A. [APPEND]   Append new lines to the end of the program", true,
     "[APPEND]:", &InterpreterInterface::appendLines, "[APPEND LINES]"},
    {'I', "I. [INSERT}   Insert new lines before an existent line", false,
     "[INSERT LINES]:", &InterpreterInterface::insertLines, "[INSERT LINES]"},
    {'D', "D. [DELETE]   Delete a range of existent lines", false,
     "[DELETE LINES]:", &InterpreterInterface::deleteLines, "[DELETE LINES]"},
    {'R', "R. [REPLACE]  Replace the contents of an existent line", false,
     "[REPLACE]:", &InterpreterInterface::replaceOneLine, "[REPLACE ONE LINE]"},
    {'P', "P. [PARSE]    Parse and ident the code", true, "[PARSE AND INDENT SOURCE CODE]:", nullptr,
     "[PARSE AND INDENT SOURCE CODE]"},
    {'E', "E. [EXECUTE]  Execute (run) the program", false, "[EXECUTE TO RUN PROGRAM]:", nullptr,
     "[EXECUTE TO RUN PROGRAM]"},
    {'T', "T. [TOGGLE]   Toggle the execution debug mode", false, "[TOGGLE the debug mode]:", nullptr, ""},
    {0, "", false, "[?? UNKNOWN COMMAND]:", nullptr, ""},
};

void showMenu(console::Output& out)
{
    out << "\n\n\n" << starLine << '\n' << menuHeading << '\n' << starLine << '\n';
    for (const CommandRow& row : commandTable) {
        if (row.entry.empty())
            continue;
        if (row.startsGroup)
            out << '\n';
        out << row.entry << '\n';
    }
    out << starLine << '\n' << '\n';
}

// Only the ASCII letters select rows; every other code, those above 127
// included, falls to the last row.
const CommandRow& findRow(signed char key)
{
    // For 'd', 100 - 97 + 65 gives 68, which is 'D'. A code outside a to z passes through
    // unchanged.
    const char upper = key >= 'a' && key <= 'z' ? static_cast<char>(key - 'a' + 'A') : static_cast<char>(key);
    const auto matches = [upper](const CommandRow& row) { return row.key == upper || row.key == 0; };
    const auto* row = std::find_if(std::begin(commandTable), std::end(commandTable), matches);
    return row != std::end(commandTable) ? *row : commandTable[std::size(commandTable) - 1];
}

}  // namespace

void InterpreterInterface::runMenu()
{
    while (runChoice()) {
    }
}

bool InterpreterInterface::runChoice()
{
    auto& out = console::out();
    showMenu(out);
    out << "Your choice is: ";
    // A character of several bytes is one choice, echoed whole.
    std::string key;
    const auto choice = static_cast<signed char>(console::readKey(&key));
    if (key.empty())
        key.assign(1, static_cast<char>(choice));
    // Enter echoes as the line break it is; other controls are shown.
    if (key == "\n" || key == "\r")
        out << key << '\n';
    else
        out << console::Shown{key} << '\n';
    const CommandRow& row = findRow(choice);
    out << row.banner << '\n';
    if (row.command != nullptr)
        (this->*row.command)();
    if (!row.label.empty())
        reportDone(row.label);
    // Q, or no terminal, a lost one, failed output or a request to end.
    const bool goesOn = row.key != 'Q' && platform::ending() == platform::Ending::notYet;
    if (!goesOn)
        out.flush();
    return goesOn;
}

void InterpreterInterface::reportDone(std::string_view label)
{
    auto& out = console::out();
    out << '\n' << label << " done." << '\n';
    out << "Press any key to continue.";
    // The key only ends the pause: its value is dropped and does not select a command.
    console::readKey();
    out << '\n' << starLine << '\n' << '\n';
}
