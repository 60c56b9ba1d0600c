#include "console/ConsoleInput.h"

#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "platform/LineBreak.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace console {
namespace {

bool isWhiteSpace(int character) { return character == ' ' || (character >= '\t' && character <= '\r'); }

// Standard input, read in large blocks. End of input is reported to the read
// that meets it and not remembered: the next read asks again, so on a
// terminal input typed after Ctrl-D is taken.
class LineInput {
public:
    int peek()
    {
        if (next == end && !fill())
            return -1;
        return static_cast<unsigned char>(buffer[next]);
    }

    int get()
    {
        const int character = peek();
        if (character >= 0)
            ++next;
        return character;
    }

    // Appends the rest of the current line to line and consumes its line
    // break. False when input ended before a line break.
    bool appendRestOfLine(std::string& line)
    {
        for (;;) {
            if (next == end && !fill())
                return false;
            const char* start = buffer.data() + next;
            const void* lineBreak = std::memchr(start, '\n', end - next);
            if (lineBreak != nullptr) {
                const auto length = static_cast<std::size_t>(static_cast<const char*>(lineBreak) - start);
                line.append(start, length);
                next += length + 1;
                // A carriage return before the line feed belongs to the line
                // break where the platform's line break has one.
                if (platform::lineBreak.size() > 1 && !line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            line.append(start, end - next);
            next = end;
        }
    }

    // Consumes the rest of the current line and its line break.
    void discardRestOfLine()
    {
        for (;;) {
            if (next == end && !fill())
                return;
            const char* start = buffer.data() + next;
            const void* lineBreak = std::memchr(start, '\n', end - next);
            if (lineBreak != nullptr) {
                next += static_cast<std::size_t>(static_cast<const char*>(lineBreak) - start) + 1;
                return;
            }
            next = end;
        }
    }

    void useText(std::string_view text)
    {
        buffer.assign(text.begin(), text.end());
        next = 0;
        end = buffer.size();
        fromMemory = true;
    }

private:
    bool fill()
    {
        if (fromMemory)
            return false;
        // The program is about to wait: its prompt must be on the screen.
        // Input that is already buffered needs no flush, so lines pasted or
        // piped in go through without a write for every prompt.
        out().flush();
        buffer.resize(std::size_t{64} * 1024);
        next = 0;
        end = platform::readInput(buffer.data(), buffer.size());
        return end > 0;
    }

    std::vector<char> buffer;
    std::size_t next = 0;
    std::size_t end = 0;
    bool fromMemory = false;
};

LineInput& lineInput()
{
    static LineInput input;
    return input;
}

std::function<int()>& keySource()
{
    static std::function<int()> source;
    return source;
}

// Skips white space, line breaks included; false at end of input.
bool skipWhiteSpace(LineInput& input)
{
    for (;;) {
        const int character = input.peek();
        if (character < 0)
            return false;
        if (!isWhiteSpace(character))
            return true;
        input.get();
    }
}

bool parseLineNumber(LineInput& input, std::uint32_t& number)
{
    if (!skipWhiteSpace(input))
        return false;
    bool negative = false;
    if (input.peek() == '+' || input.peek() == '-')
        negative = input.get() == '-';
    std::uint64_t value = 0;
    bool anyDigit = false;
    bool tooLarge = false;
    for (int character = input.peek(); character >= '0' && character <= '9'; character = input.peek()) {
        input.get();
        anyDigit = true;
        value = value * 10 + static_cast<std::uint64_t>(character - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            tooLarge = true;
            value = 0;
        }
    }
    if (!anyDigit || tooLarge) {
        input.discardRestOfLine();
        return false;
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    number = negative ? static_cast<std::uint32_t>(0U - magnitude) : magnitude;
    return true;
}

}  // namespace

int readKey(std::string* character)
{
    out().flush();
    std::string bytes;
    int code = -1;
    // The key source gives one code a key.
    if (keySource()) {
        code = keySource()();
        if (code >= 0)
            bytes.assign(1, static_cast<char>(code));
    } else {
        code = platform::readKeyCode(bytes);
    }
    if (character != nullptr)
        character->swap(bytes);
    return code;
}

bool readNonEmptyLine(std::string& line)
{
    LineInput& input = lineInput();
    line.clear();
    for (;;) {
        bool complete = false;
        try {
            complete = input.appendRestOfLine(line);
        } catch (const std::bad_alloc&) {
            // A line too long for the memory left is passed over whole, as
            // an empty line is, and its memory given back.
            std::string().swap(line);
            input.discardRestOfLine();
            continue;
        }
        if (!line.empty())
            return true;
        if (!complete)
            return false;
    }
}

bool readLineNumber(std::uint32_t& number)
{
    const bool valid = parseLineNumber(lineInput(), number);
    if (!valid)
        number = std::numeric_limits<std::uint32_t>::max();
    out() << '\n';
    return valid;
}

bool readFileName(char (&fileName)[fileNameSize])
{
    LineInput& input = lineInput();
    fileName[0] = '\0';
    if (!skipWhiteSpace(input))
        return false;
    std::size_t length = 0;
    bool usable = true;
    for (int character = input.peek(); character >= 0 && !isWhiteSpace(character); character = input.peek()) {
        input.get();
        if (character == '\0' || length == fileNameSize - 1)
            usable = false;
        else
            fileName[length++] = static_cast<char>(character);
    }
    fileName[usable ? length : 0] = '\0';
    return usable;
}

void setKeySource(std::function<int()> source) { keySource() = std::move(source); }

void setLineInput(std::string_view text) { lineInput().useText(text); }

}  // namespace console
