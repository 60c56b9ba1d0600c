// Times a paste at A with standard input on the terminal: a line of
// 1,000,000 bytes and a block of 10,000 lines, from the first byte typed to
// the prompt that follows the last line. The programs given (by default the
// one built here) run side by side in one run, a session of each in turn for
// every run, so that the machine's load falls on all of them alike: an older
// build, say, that reads lines with the terminal's own canonical line
// editing. Prints, per case and program, the median and the range of the
// runs in seconds, the ratio of the median to the first program's, and what
// the program kept of the paste (the terminal's canonical read cuts a line
// at 4,095 bytes).
//
//   bench-paste [--runs N] [PROGRAM...]    (N: 5 by default)

#include "Dialogue.h"
#include "PtySession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using dialogue::Lines;

struct PasteCase {
    const char* name;
    Lines lines;  // typed each followed by Enter
};

Lines oneLongLine() { return {std::string(1000000, 'x')}; }

Lines blockOfLines()
{
    Lines block;
    block.reserve(10000);
    for (int i = 0; i < 10000; ++i)
        block.push_back("    total = total + value_" + std::to_string(i) + " * factor; // step");
    return block;
}

struct Outcome {
    double seconds = -1;  // below 0: the prompt after the paste never came
    std::string kept;     // what A kept, when not every line whole
};

// What the listing after A shows was kept: its number of lines and the
// bytes of the longest, where they are not the lines pasted.
std::string keptOf(const std::string& output, const Lines& lines)
{
    if (output == dialogue::cat(dialogue::append({}, lines), dialogue::quit()))
        return "";
    const std::string_view totalLabel = "\nTotal number of lines:";
    const std::size_t total = output.rfind(totalLabel);
    if (total == std::string::npos)
        return "no listing";
    std::size_t longest = 0;
    std::size_t count = 0;
    for (std::size_t row = output.find("\n[", total + 1); row != std::string::npos; row = output.find("\n[", row + 1)) {
        const std::size_t text = output.find("]:", row);
        const std::size_t end = output.find('\n', row + 1);
        if (text == std::string::npos || end == std::string::npos || text > end)
            break;
        longest = std::max(longest, end - text - 2);
        ++count;
    }
    return "kept " + std::to_string(count) + " lines, the longest of " + std::to_string(longest) + " bytes";
}

Outcome pasteOnce(const std::string& program, const PasteCase& paste)
{
    SessionOptions options;
    options.terminal = TerminalSetup::linesTyped;
    options.environment = {"TERM=xterm"};
    options.command = {program};
    PtySession session(options);
    session.pressKey('A');
    if (!session.waitForOutput("[0]:"))
        return {};
    // The line read has begun (the line editor's settings, or canonical).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string typed;
    for (const std::string& line : paste.lines)
        typed += line + "\r";
    const std::string promptAfter = "[" + std::to_string(paste.lines.size()) + "]:";
    const auto start = PtySession::Clock::now();
    session.paste(typed);
    if (!session.waitForOutput(promptAfter, 1, std::chrono::seconds(300)))
        return {};
    const std::chrono::duration<double> taken = PtySession::Clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.type(".\r");
    session.pressKeys(" Q");
    session.waitForExit(std::chrono::seconds(60));
    return {taken.count(), keptOf(session.output(), paste.lines)};
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the case for every program in turn, runs times, and prints a row per
// program.
void report(const PasteCase& paste, const std::vector<std::string>& programs, int runs)
{
    std::vector<std::vector<double>> times(programs.size());
    std::vector<std::string> kept(programs.size());
    std::vector<bool> finished(programs.size(), true);
    for (int run = 0; run < runs; ++run)
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const Outcome outcome = pasteOnce(programs[p], paste);
            finished[p] = finished[p] && outcome.seconds >= 0;
            times[p].push_back(outcome.seconds);
            if (kept[p].empty())
                kept[p] = outcome.kept;
        }
    std::printf("\n%s\n", paste.name);
    const double first = finished[0] ? median(times[0]) : -1;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        if (!finished[p]) {
            std::printf("  program %zu  did not finish\n", p + 1);
            continue;
        }
        const double middle = median(times[p]);
        const auto [low, high] = std::minmax_element(times[p].begin(), times[p].end());
        std::printf("  program %zu  median %8.3f s  min %8.3f s  max %8.3f s", p + 1, middle, *low, *high);
        if (first > 0)
            std::printf("  x%.2f", middle / first);
        std::printf("  %s\n", kept[p].empty() ? "every line kept whole" : kept[p].c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            programs.emplace_back(argument);
    }
    if (programs.empty())
        programs.push_back(PtySession::binary());
    const PasteCase cases[] = {
        {"line of 1,000,000 bytes", oneLongLine()},
        {"block of 10,000 lines", blockOfLines()},
    };
    for (std::size_t p = 0; p < programs.size(); ++p)
        std::printf("program %zu: %s\n", p + 1, programs[p].c_str());
    std::printf("medians of %d runs, the programs' sessions in turn\n", runs);
    for (const PasteCase& paste : cases)
        report(paste, programs, runs);
    return 0;
}
