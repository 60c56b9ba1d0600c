/*
 * Shows the menu, reads a key and runs the command it stands for, again and again until the
 * dialogue ends. runChoice looks the key up in commandTable through findRow, prints the row's
 * banner, calls its member function on this object if it has one, and lets reportDone wait for a
 * key if the row has a label. Only then does it ask platform::ending() whether another round may
 * follow, so an ending that came up during the command or the wait is noticed too.
 */
#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "platform/Console.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view starLine = "****************************************************";

constexpr std::string_view menuText =
    "\n"
    "\n"
    "\n"
    "****************************************************\n"
    "**  MENU:(press a character to select an option)  **\n"
    "****************************************************\n"
    "Q. [QUIT]     Quit.\n"
    "L. [LOAD}     Read in a program (lines of statements) from a file\n"
    "S. [SAVE]     Save lines of statement as a program into a file\n"
    "\n"
    "C. [CODE DISPLAY]  Display the source code as lines of statements\n"
    "\n"
    "A. [APPEND]   Append new lines to the end of the program\n"
    "I. [INSERT}   Insert new lines before an existent line\n"
    "D. [DELETE]   Delete a range of existent lines\n"
    "R. [REPLACE]  Replace the contents of an existent line\n"
    "\n"
    "P. [PARSE]    Parse and ident the code\n"
    "E. [EXECUTE]  Execute (run) the program\n"
    "T. [TOGGLE]   Toggle the execution debug mode\n"
    "****************************************************\n"
    "\n";

// command and label are independent: with a null command nothing is called after the banner, yet
// reportDone still runs when label is set.
struct CommandRow {
    char key;  // upper case; 0 for the row of every other code
    std::string_view banner;
    void (InterpreterInterface::*command)();
    std::string_view label;  // empty: no trailer
};

// The row with key 0 must stay last, because findRow stops at the first match and that row matches
// every key.
constexpr CommandRow commandTable[] = {
    {'Q', "[QUIT]:", nullptr, ""},
    {'L', "[LOAD PROGRAM]:", &InterpreterInterface::loadProgram, "[LOAD PROGRAM]"},
    {'S', "[SAVE]:", &InterpreterInterface::saveCode, "[SAVE CODE INTO A FILE]"},
    {'C', "[CODE DISPLAY]:", &InterpreterInterface::displayCode, "[CODE DISPLAY]"},
    {'A', "[APPEND]:", &InterpreterInterface::appendLines, "[APPEND LINES]"},
    {'I', "[INSERT LINES]:", &InterpreterInterface::insertLines, "[INSERT LINES]"},
    {'D', "[DELETE LINES]:", &InterpreterInterface::deleteLines, "[DELETE LINES]"},
    {'R', "[REPLACE]:", &InterpreterInterface::replaceOneLine, "[REPLACE ONE LINE]"},
    {'P', "[PARSE AND INDENT SOURCE CODE]:", nullptr, "[PARSE AND INDENT SOURCE CODE]"},
    {'E', "[EXECUTE TO RUN PROGRAM]:", nullptr, "[EXECUTE TO RUN PROGRAM]"},
    {'T', "[TOGGLE the debug mode]:", nullptr, ""},
    {0, "[?? UNKNOWN COMMAND]:", nullptr, ""},
};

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
    out << menuText << "Your choice is: ";
    const auto choice = static_cast<signed char>(console::readKey());
    // Enter echoes as the line break it is; other controls are shown.
    const char echoed = static_cast<char>(choice);
    if (echoed == '\n' || echoed == '\r')
        out << echoed << '\n';
    else
        out << console::Shown{std::string_view(&echoed, 1)} << '\n';
    const CommandRow& row = findRow(choice);
    out << row.banner << '\n';
    // The parentheses around this->*row.command are needed, since a call binds more tightly than
    // ->* does.
    if (row.command != nullptr)
        (this->*row.command)();
    if (!row.label.empty())
        reportDone(row.label);
    // Q, or no terminal, a lost one, failed output or a request to end.
    const bool goesOn = row.key != 'Q' && platform::ending() == platform::Ending::notYet;
    // No further choice follows, so what is still buffered is written out now.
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
