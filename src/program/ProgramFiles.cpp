#include "program/InterpreterInterface.h"

#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "program/FileText.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

using platform::FileResult;

constexpr std::size_t blockSize = std::size_t{1} << 18;

// The text of every save and of the rescue copy goes out through this block,
// set aside with the program: the rescue copy is made when memory may have
// run out.
char textBlock[blockSize];

// The text of a program file: every line followed by a line break, in blocks
// of a quarter of a megabyte.
platform::TextSource programText(const ProgramLines& lines)
{
    return [&lines](const platform::BlockWriter& write) {
        std::size_t used = 0;
        const auto append = [&used](std::string_view text) {
            std::memcpy(textBlock + used, text.data(), text.size());
            used += text.size();
        };
        for (const ProgramLine& line : lines) {
            const std::string_view text = line.view();
            if (used + text.size() + platform::lineBreak.size() > blockSize) {
                if (!write(std::string_view(textBlock, used)))
                    return false;
                used = 0;
            }
            if (text.size() + platform::lineBreak.size() > blockSize) {
                if (!write(text) || !write(platform::lineBreak))
                    return false;
                continue;
            }
            append(text);
            append(platform::lineBreak);
        }
        return write(std::string_view(textBlock, used));
    };
}

// Splits a file's text into lines and gives the non-empty ones to add, one
// after another, echoing each with the number it gets. A carriage
// return before a line feed belongs to the line break where the platform's
// line break has one.
class LineReader {
public:
    explicit LineReader(const ProgramLines::LineAdder& add) : add(add) {}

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
        console::out() << "Line[" << echoNumber.text() << "] read:" << console::Shown{line} << '\n';
        add(line);
        echoNumber.next();
    }

    const ProgramLines::LineAdder& add;
    console::LineNumber echoNumber;
    std::string partial;
};

// Reads the named file's lines and gives them to add. A file whose text is
// not valid is one that cannot be read.
FileResult readProgramFile(const char* fileName, const ProgramLines::LineAdder& add)
{
    LineReader reader(add);
    FileTextDecoder decoder;
    const FileResult result = platform::readFile(
        fileName, [&reader, &decoder](std::string_view block) { reader.takeBlock(decoder.decode(block)); });
    if (result != FileResult::done)
        return result;
    reader.takeBlock(decoder.finish());
    if (!decoder.valid())
        return FileResult::cannotRead;
    reader.finish();
    return FileResult::done;
}

// The named file's lines become lines. A file that does not fit in memory
// is one that cannot be read.
FileResult loadFile(const char* fileName, ProgramLines& lines)
{
    FileResult result = FileResult::cannotRead;
    const bool loaded = lines.replaceAll([&result, fileName](const ProgramLines::LineAdder& add) {
        result = readProgramFile(fileName, add);
        return result == FileResult::done;
    });
    return loaded || result != FileResult::done ? result : FileResult::cannotRead;
}

}  // namespace

void InterpreterInterface::loadProgram()
{
    auto& out = console::out();
    out << "Name of file to upload program from (ex. file.txt): ";
    char fileName[console::fileNameSize];
    const FileResult result =
        console::readFileName(fileName) ? loadFile(fileName, programLines) : FileResult::cannotOpen;
    if (result == FileResult::cannotOpen)
        out << '\n' << "Cannot open this file!" << '\n';
    else if (result == FileResult::cannotRead)
        out << '\n' << "Cannot read this file!" << '\n';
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
    if (programLines.empty() || rescueTried != 0)
        return;
    rescueTried = 1;
    const std::string path = platform::saveRescueFile("interpreter-interface.hup", programText(programLines));
    platform::writeError(path.empty() ? "interpreter-interface: lines could not be saved\n"
                                      : "interpreter-interface: lines saved to " + path + "\n");
}

void InterpreterInterface::saveRescueCopyAfterCrash() noexcept
{
    if (programLines.empty() || rescueTried != 0)
        return;
    rescueTried = 1;
    // Nothing here takes memory: the heap may be damaged. The text source
    // holds no more than a reference, which std::function keeps in itself.
    char path[4096];
    if (!platform::saveRescueFileNow("interpreter-interface.hup", programText(programLines), path, sizeof path)) {
        platform::writeError("interpreter-interface: lines could not be saved\n");
        return;
    }
    platform::writeError("interpreter-interface: lines saved to ");
    platform::writeError(path);
    platform::writeError("\n");
}
