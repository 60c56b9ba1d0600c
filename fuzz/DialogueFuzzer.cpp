// Fuzz target over the whole dialogue: the real InterpreterInterface runs
// in-process on keys and standard-input text taken from the fuzz input, and
// every command's output and effect on the lines is checked as it finishes.
//
// Input layout:
//   the keys, one byte per keystroke, up to the first line break;
//   then standard input, up to the first "\n@@\n" (its line break kept);
//   then, if that marker is there, the contents of a file named "prog" that
//   is in the working directory when the session starts.
//
// Files stay in a temporary directory of this process: it is the working
// directory while an input runs (libFuzzer's own paths stay relative to the
// directory it was started in), every '/' in standard input becomes '|' (so
// no file name can leave it), and it is emptied before each input.

#include "Dialogue.h"
#include "commands/Command.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "program/InterpreterInterface.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Empty until LLVMFuzzerInitialize has made the directory, which is how removeWorkDirectory knows
// whether there is anything to remove.
std::string workDirectory;
// Descriptor of the directory the process started in, held open so that leaveWorkDirectory can
// return there without knowing its path.
int startDirectory = -1;
// Output of the command being checked: the sink appends to it and the loop over the keys clears it
// before each choice. checkCommand hands out views into it, so it must not change during a check.
std::string captured;

void leaveWorkDirectory()
{
    if (::fchdir(startDirectory) != 0)
        std::abort();
}

// Ends in abort, which skips the atexit handlers: removeWorkDirectory does not run, and the files
// of the failing input stay in the temporary directory.
[[noreturn]] void fail(const char* what, std::size_t command, const std::string& expected, const std::string& got)
{
    leaveWorkDirectory();  // so that libFuzzer's crash file lands where it belongs
    std::fprintf(stderr, "\ncheck failed after command %zu: %s\n--- expected ---\n%s\n--- got ---\n%s\n", command, what,
                 expected.c_str(), got.c_str());
    std::abort();
}

void require(bool condition, const char* what, std::size_t command, const std::string& got = {})
{
    if (!condition)
        fail(what, command, "", got);
}

// Works on the current directory, whichever that is, so callers must have changed into the work
// directory first and must stop if that failed.
void emptyWorkDirectory()
{
    DIR* directory = ::opendir(".");
    if (directory == nullptr)
        std::abort();
    // The names are collected before anything is unlinked, because POSIX leaves open what readdir
    // returns for entries removed during the scan.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(directory);
    for (const std::string& name : names)
        ::unlink(name.c_str());
}

void removeWorkDirectory()
{
    // Without this return a failed chdir would let emptyWorkDirectory delete the files of some
    // other directory.
    if (workDirectory.empty() || ::chdir(workDirectory.c_str()) != 0)
        return;
    emptyWorkDirectory();
    // A relative TMPDIR makes workDirectory a relative path, which rmdir can resolve only from the
    // start directory.
    leaveWorkDirectory();
    ::rmdir(workDirectory.c_str());
}

void writeFile(const char* name, std::string_view contents)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    // write may accept fewer bytes than asked, so the part written is cut off the front until
    // nothing is left. A return of 0 aborts too, or the loop could spin. Empty contents still
    // leave an empty file.
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written <= 0)
            std::abort();
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

using dialogue::Row;
using dialogue::rowFor;

Lines snapshot(const ProgramLines& lines)
{
    Lines copy;
    copy.reserve(lines.size());
    std::transform(lines.begin(), lines.end(), std::back_inserter(copy),
                   [](const ProgramLine& line) { return std::string(line.view()); });
    return copy;
}

using commands::startsWith;

// The part of the command's output between its banner and its trailer,
// against the model of the command in its file of tests/commands/.
void checkBody(unsigned char key, std::string_view body, const Lines& before, const Lines& after, std::size_t command)
{
    const commands::CommandTests& tests = commands::commandFor(key);
    const std::string fault = tests.check(body, before, after);
    if (!fault.empty())
        fail(dialogue::cat(fault, " at ", tests.row.banner).c_str(), command, "", std::string(body));
}

void checkCommand(unsigned char key, const Lines& before, const ProgramLines& lines, std::size_t keysTaken,
                  std::size_t command)
{
    const Row row = rowFor(key);
    const std::string head = dialogue::choose(static_cast<char>(key));
    const std::string tail = row.label.empty() ? std::string() : dialogue::trailer(row.label);
    require(keysTaken == (row.label.empty() ? 1U : 2U), "keys taken by one command", command, captured);
    require(startsWith(captured, head), "menu, echo and banner", command, captured);
    require(captured.size() >= head.size() + tail.size() &&
                std::string_view(captured).substr(captured.size() - tail.size()) == tail,
            "trailer", command, captured);
    for (const ProgramLine& line : lines) {
        require(!line.empty() && !line.view().empty(), "an empty line is stored", command, captured);
        require(line.view().find('\n') == std::string_view::npos, "a stored line holds a line break", command,
                captured);
    }
    const std::string_view body =
        std::string_view(captured).substr(head.size(), captured.size() - head.size() - tail.size());
    checkBody(key, body, before, snapshot(lines), command);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dialogue-fuzz.XXXXXX";
    startDirectory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (startDirectory < 0 || ::mkdtemp(pattern.data()) == nullptr) {
        std::perror("dialogue fuzzer: temporary directory");
        std::exit(1);
    }
    workDirectory = pattern;
    // Handlers registered after a static object was built run before its destructor, so
    // workDirectory is still usable in this one.
    std::atexit(removeWorkDirectory);
    console::out().setSink([](std::string_view text) { captured.append(text); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Without a line break find gives npos, and min turns that into the size: the whole input is
    // keys and rest is empty. "LQ\nprog\n" gives the keys "LQ" and the rest "prog\n".
    const auto keysEnd = std::min(input.find('\n'), input.size());
    const std::string_view keys = input.substr(0, keysEnd);
    std::string_view rest = input.substr(std::min(keysEnd + 1, input.size()));
    constexpr std::string_view fileMarker = "\n@@\n";
    const auto markerAt = rest.find(fileMarker);

    if (::chdir(workDirectory.c_str()) != 0)
        std::abort();
    emptyWorkDirectory();
    // With rest "prog\n@@\na/b", markerAt is 4: the file gets "a/b" and standard input "prog\n".
    // The split comes before the replacement of '/', so the file keeps its slashes.
    if (markerAt != std::string_view::npos) {
        writeFile("prog", rest.substr(markerAt + fileMarker.size()));
        rest = rest.substr(0, markerAt + 1);
    }
    std::string standardInput(rest);
    std::replace(standardInput.begin(), standardInput.end(), '/', '|');
    console::setLineInput(standardInput);

    std::size_t nextKey = 0;
    std::size_t readsPastEnd = 0;
    console::setKeySource([&]() -> int {
        // The cast keeps a key byte of 0xFF at 255, distinct from the -1 that stands for no more
        // keys.
        if (nextKey < keys.size())
            return static_cast<unsigned char>(keys[nextKey++]);
        ++readsPastEnd;
        return -1;
    });

    {
        InterpreterInterface interpreter;
        // One choice at a time, so that every command is checked on its own.
        // No terminal was opened, so each choice says that the dialogue
        // cannot go on; the keys decide instead.
        for (std::size_t command = 0; nextKey < keys.size(); ++command) {
            // Looks at the key without taking it; runChoice takes it through the key source, which
            // moves nextKey.
            const auto key = static_cast<unsigned char>(keys[nextKey]);
            const Lines before = snapshot(interpreter.lines());
            const std::size_t keysBefore = nextKey;
            const std::size_t pastEndBefore = readsPastEnd;
            captured.clear();
            interpreter.runChoice();
            // Output still buffered would be missing from captured when the command is checked.
            console::out().flush();
            // The key source moves nextKey and readsPastEnd while runChoice runs.
            // cppcheck-suppress duplicateExpression
            const std::size_t keysTaken = nextKey - keysBefore;
            // cppcheck-suppress duplicateExpression
            const std::size_t readsPastTheEnd = readsPastEnd - pastEndBefore;
            // A read past the end counts as a key: a command with a trailer that gets the last key
            // takes one key and one -1, which makes the expected 2.
            checkCommand(key, before, interpreter.lines(), keysTaken + readsPastTheEnd, command);
            if (rowFor(key).letter == 'Q')
                break;
        }
    }
    // A choice starts only while a key is left and takes at most two, so a single read can go past
    // the end.
    require(readsPastEnd <= 1, "keys read after the last one", keys.size());
    // The key source refers to local variables of this function and must be gone before it
    // returns.
    console::setKeySource({});
    console::setLineInput({});
    captured.clear();
    leaveWorkDirectory();
    return 0;
}
