#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "platform/Files.h"

#include <new>
#include <string_view>

namespace {

using platform::FileResult;

constexpr std::size_t blockSize = 1 << 20;

// The text of a program file: every line followed by a line break, in blocks
// of about a megabyte.
platform::TextSource programText(const std::vector<ProgramLine>& lines)
{
    return [&lines](const platform::BlockWriter& write) {
        std::string block;
        block.reserve(blockSize);
        for (const ProgramLine& line : lines) {
            const std::string_view text = line.view();
            if (block.size() + text.size() + platform::lineBreak.size() > blockSize) {
                if (!write(block))
                    return false;
                block.clear();
            }
            if (text.size() + platform::lineBreak.size() > blockSize) {
                if (!write(text) || !write(platform::lineBreak))
                    return false;
                continue;
            }
            block += text;
            block += platform::lineBreak;
        }
        return write(block);
    };
}

// Splits a file's bytes into lines and takes the non-empty ones, echoing each
// with the number it gets. A carriage return before a line feed belongs to
// the line break where the platform's line break has one.
class LineReader {
public:
    explicit LineReader(std::vector<ProgramLine>& linesRead) : lines(linesRead) {}

    void takeBlock(std::string_view data)
    {
        for (auto lineBreak = data.find('\n'); lineBreak != std::string_view::npos; lineBreak = data.find('\n')) {
            if (partial.empty()) {
                take(data.substr(0, lineBreak));
            } else {
                partial.append(data.substr(0, lineBreak));
                take(partial);
                partial.clear();
            }
            data.remove_prefix(lineBreak + 1);
        }
        partial.append(data);
    }

    // A last line without a line break is kept like the others.
    void finish()
    {
        take(partial);
        partial.clear();
    }

private:
    void take(std::string_view line)
    {
        if (platform::lineBreak.size() > 1 && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return;
        console::out() << "Line[" << lines.size() << "] read:" << line << '\n';
        lines.emplace_back(line);
    }

    std::vector<ProgramLine>& lines;
    std::string partial;
};

// A file that does not fit in memory is one that cannot be read; the lines
// taken from it so far go with the reader.
FileResult readProgramFile(const char* fileName, std::vector<ProgramLine>& lines)
{
    try {
        LineReader reader(lines);
        const FileResult result =
            platform::readFile(fileName, [&reader](std::string_view block) { reader.takeBlock(block); });
        if (result == FileResult::done)
            reader.finish();
        return result;
    } catch (const std::bad_alloc&) {
        return FileResult::cannotRead;
    }
}

}  // namespace

void InterpreterInterface::loadProgram()
{
    auto& out = console::out();
    out << "Name of file to upload program from (ex. file.txt): ";
    char fileName[console::fileNameSize];
    std::vector<ProgramLine> loadedLines;
    const FileResult result =
        console::readFileName(fileName) ? readProgramFile(fileName, loadedLines) : FileResult::cannotOpen;
    if (result == FileResult::cannotOpen)
        out << '\n' << "Cannot open this file!" << '\n';
    else if (result == FileResult::cannotRead)
        out << '\n' << "Cannot read this file!" << '\n';
    else
        programLines = std::move(loadedLines);
}

void InterpreterInterface::saveCode()
{
    auto& out = console::out();
    out << "Name of file to save the program to (ex. file.txt): ";
    char fileName[console::fileNameSize];
    const FileResult result = console::readFileName(fileName)
                                  ? platform::replaceFile(fileName, programText(programLines))
                                  : FileResult::cannotOpen;
    if (result == FileResult::cannotOpen)
        out << '\n' << "Cannot open this file!" << '\n';
    else if (result == FileResult::cannotWrite)
        out << '\n' << "Cannot write this file!" << '\n' << '\n';
    else
        out << "Totally " << programLines.size() << " lines of code saved." << '\n' << '\n';
}

void InterpreterInterface::saveRescueCopy()
{
    if (programLines.empty())
        return;
    const std::string path = platform::saveRescueFile("interpreter-interface.hup", programText(programLines));
    platform::writeError(path.empty() ? "interpreter-interface: lines could not be saved\n"
                                      : "interpreter-interface: lines saved to " + path + "\n");
}
