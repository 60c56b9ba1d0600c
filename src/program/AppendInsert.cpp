#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

#include <cstdint>
#include <iterator>

namespace {

// End of input ends the entry as the terminator does.
bool readEntry(std::string& inputBuffer) { return console::readNonEmptyLine(inputBuffer) && inputBuffer != "."; }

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
        if (readEntry(inputBuffer))
            programLines.emplace_back(inputBuffer);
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
        // Every prompt is known without touching the program, so the new
        // lines are gathered and go in together: one move of the lines
        // after them, however many are typed.
        const std::uint32_t insertPoint = lineToAdd;
        std::vector<ProgramLine> newLines;
        std::string inputBuffer;
        bool keepReading = true;
        while (keepReading) {
            out << '[' << lineToAdd << "]:";
            if (readEntry(inputBuffer))
                newLines.emplace_back(inputBuffer);
            else
                keepReading = false;
            ++lineToAdd;
        }
        programLines.insert(programLines.begin() + insertPoint, std::make_move_iterator(newLines.begin()),
                            std::make_move_iterator(newLines.end()));
    } else {
        out << "Unable to do it. There is no line " << lineToAdd << "." << '\n';
    }
    displayCode();
}
