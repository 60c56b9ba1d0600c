#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

#include <cstdint>
#include <string>

namespace {

// End of input ends the entry as the terminator does.
bool readEntry(std::string& inputBuffer) { return console::readNonEmptyLine(inputBuffer) && inputBuffer != "."; }

// Every prompt is known without touching the program, so the new lines are
// gathered and go in together: one move of the lines after them, however
// many are typed.
ProgramLines readNewLines(std::uint32_t firstNumber)
{
    ProgramLines newLines;
    std::string inputBuffer;
    for (std::uint32_t lineNumber = firstNumber;; ++lineNumber) {
        console::out() << '[' << lineNumber << "]:";
        if (!readEntry(inputBuffer))
            return newLines;
        if (!newLines.append(inputBuffer))
            --lineNumber;  // not added: the same number again
    }
}

}  // namespace

void InterpreterInterface::appendLines()
{
    auto& out = console::out();
    out << "Keep reading and appending lines of statements you enter "
        << "to the end of the program until a single period is entered as a line." << '\n';
    std::string inputBuffer;
    bool keepReading = true;
    while (keepReading) {
        out << '[' << programLines.size() << "]:";
        // A line that finds no memory is not added; the next prompt shows
        // the same number.
        if (readEntry(inputBuffer))
            programLines.append(inputBuffer);
        else
            keepReading = false;
    }
    displayCode();
}

void InterpreterInterface::insertLines()
{
    auto& out = console::out();
    out << "Before which line(tell us the line #)do you want to insert a new line ?";
    std::uint32_t lineToAdd = 0;
    console::readLineNumber(lineToAdd);
    if (lineToAdd < programLines.size()) {
        out << "We'll keep reading and inserting lines of statements you enter "
            << "until a single period is entered as a line." << '\n';
        // Without the memory for them all, none of the new lines goes in.
        programLines.insert(lineToAdd, readNewLines(lineToAdd));
    } else {
        out << "Unable to do it. There is no line " << lineToAdd << "." << '\n';
    }
    displayCode();
}
