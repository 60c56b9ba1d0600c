#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"

#include <cstdint>
#include <string>

void InterpreterInterface::deleteLines()
{
    auto& out = console::out();
    out << "What lines do you want to delete ?" << '\n';
    out << "From line #: ";
    std::uint32_t firstLineToDelete = 0;
    console::readLineNumber(firstLineToDelete);
    out << "to line #: ";
    std::uint32_t lastLineToDelete = 0;
    console::readLineNumber(lastLineToDelete);
    if (firstLineToDelete <= lastLineToDelete && lastLineToDelete < programLines.size()) {
        programLines.erase(firstLineToDelete, lastLineToDelete);
    } else {
        out << "Unable to do it. Not a valid range of lines for deletion." << '\n';
    }
    displayCode();
}

void InterpreterInterface::replaceOneLine()
{
    auto& out = console::out();
    out << "Which lines do you want to replace ?";
    std::uint32_t lineToReplace = 0;
    console::readLineNumber(lineToReplace);
    if (lineToReplace < programLines.size()) {
        out << "Enter new contents into line " << lineToReplace << '\n';
        // At end of input the line keeps its old text.
        // So it does when there is no memory for the new text.
        std::string newContents;
        if (console::readNonEmptyLine(newContents))
            programLines.replace(lineToReplace, newContents);
    } else {
        out << "Unable to do it. Not a valid line number." << '\n';
    }
    displayCode();
}
