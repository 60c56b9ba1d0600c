#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

#include <cstdint>
#include <iterator>
#include <new>

namespace {

// End of input ends the entry as the terminator does.
bool readEntry(std::string& inputBuffer) { return console::readNonEmptyLine(inputBuffer) && inputBuffer != "."; }

// Adds line at the end of lines; false, with lines as they were, when there
// is no memory left for it.
bool addLine(std::vector<ProgramLine>& lines, std::string_view line)
{
    try {
        lines.emplace_back(line);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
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
            addLine(programLines, inputBuffer);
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
            if (!readEntry(inputBuffer))
                keepReading = false;
            else if (!addLine(newLines, inputBuffer))
                continue;  // not added: the same number again
            ++lineToAdd;
        }
        // Without the memory for them all, none of the new lines goes in and
        // the program stays as it was.
        try {
            programLines.insert(programLines.begin() + insertPoint, std::make_move_iterator(newLines.begin()),
                                std::make_move_iterator(newLines.end()));
        } catch (const std::bad_alloc&) {
        }
    } else {
        out << "Unable to do it. There is no line " << lineToAdd << "." << '\n';
    }
    displayCode();
}
