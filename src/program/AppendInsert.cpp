#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "program/LineStore.h"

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

// Every prompt is known without touching the program, so the new lines are
// gathered and go in together: one move of the lines after them, however
// many are typed.
std::vector<ProgramLine> readNewLines(std::uint32_t firstNumber)
{
    std::vector<ProgramLine> newLines;
    std::string inputBuffer;
    for (std::uint32_t lineNumber = firstNumber;; ++lineNumber) {
        console::out() << '[' << lineNumber << "]:";
        if (!readEntry(inputBuffer))
            return newLines;
        if (!addLine(newLines, inputBuffer))
            --lineNumber;  // not added: the same number again
    }
}

// Without the memory for them all, none of the new lines goes in and the
// program stays as it was.
void insertAll(std::vector<ProgramLine>& lines, std::uint32_t insertPoint, std::vector<ProgramLine> newLines)
{
    try {
        lines.insert(lines.begin() + insertPoint, std::make_move_iterator(newLines.begin()),
                     std::make_move_iterator(newLines.end()));
    } catch (const std::bad_alloc&) {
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
        insertAll(programLines, lineToAdd, readNewLines(lineToAdd));
        // Lines typed that could not go in leave text unused.
        LineStore::instance().compactIfMostlyUnused(programLines);
    } else {
        out << "Unable to do it. There is no line " << lineToAdd << "." << '\n';
    }
    displayCode();
}
