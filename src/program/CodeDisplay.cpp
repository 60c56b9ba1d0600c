/*
 * Prints the line count and the numbered program; appendLines and insertLines both end with it.
 */
#include "program/InterpreterInterface.h"

#include "console/ConsoleOutput.h"

void InterpreterInterface::displayCode()
{
    auto& out = console::out();
    out << '\n' << "Total number of lines:" << programLines.size() << '\n';
    out << "The source code numbered in lines" << '\n';
    console::LineNumber lineNumber;
    for (const ProgramLine& line : programLines) {
        out << '[' << lineNumber.text() << "]:" << console::Shown{line.view()} << '\n';
        // Stepped only after printing, so the first line shows the counter's starting number.
        lineNumber.next();
    }
}
