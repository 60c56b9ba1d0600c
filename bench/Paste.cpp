// Times a paste at A with standard input on the terminal, through the line
// editor, side by side with the same bytes read in the terminal's canonical
// mode, as cat reads them: a line of 1,000,000 bytes, a block of 10,000
// lines, and a line of 20 MB under a limit of 256 MiB on the program's
// address space. Each paste is bracketed (ESC [ 200 ~ ... ESC [ 201 ~), as a
// terminal sends it while the line editor edits a line. The sessions run in
// turn, one of each for every run, so that the machine's load falls on both
// alike. Prints, per case, the median and the range of the runs in seconds,
// the ratio of the program's median to cat's (the target: at most 1.2), the
// program's peak memory against twice the text pasted and 16 MiB, and what
// each kept of the paste (the canonical read cuts a line at 4,095 bytes).
// Further programs given are timed beside the first.
//
//   bench-paste [--runs N] [PROGRAM...]    (N: 5 by default)

#include "Dialogue.h"
#include "Peak.h"
#include "PtySession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using dialogue::Lines;

struct PasteCase {
    const char* name;
    Lines lines;                // typed each followed by Enter
    std::size_t memoryLimit{};  // on the program's address space, or none
};

Lines oneLongLine(std::size_t length) { return {std::string(length, 'x')}; }

Lines blockOfLines()
{
    Lines block;
    block.reserve(10000);
    for (int i = 0; i < 10000; ++i)
        block.push_back("    total = total + value_" + std::to_string(i) + " * factor; // step");
    return block;
}

std::string pasted(const Lines& lines)
{
    std::string typed = "\x1b[200~";
    for (const std::string& line : lines)
        typed += line + "\r";
    return typed + "\x1b[201~";
}

struct Outcome {
    double seconds = -1;   // below 0: the paste was never taken whole
    std::size_t peak = 0;  // resident, in bytes
    std::string kept;      // what was kept, when not every line whole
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

// What cat wrote of the lines read: their number and the longest.
std::string keptByCat(const std::string& output, const Lines& lines)
{
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    if (output == "\x1b[200~" + expected + "\x1b[201~")
        return "";
    std::size_t longest = 0;
    std::size_t count = 0;
    for (std::size_t start = 0, end = 0; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        longest = std::max(longest, end - start);
        ++count;
    }
    return "kept " + std::to_string(count) + " lines, the longest of " + std::to_string(longest) + " bytes";
}

// A session at the terminal, the program started by bench-peak, which
// writes its own peak memory to report; with a limit, under `ulimit -v`.
SessionOptions typedAtTheTerminal(const std::string& program, const bench::ReportFile& report,
                                  std::size_t memoryLimit = 0)
{
    SessionOptions options;
    options.terminal = TerminalSetup::linesTyped;
    options.environment = {"TERM=xterm"};
    options.command = {bench::peakTool(), report.path.string(), program};
    if (memoryLimit != 0) {
        const std::string limit = "ulimit -v " + std::to_string(memoryLimit / 1024) + R"( && exec "$0" "$@")";
        options.command.insert(options.command.begin(), {"/bin/sh", "-c", limit});
    }
    return options;
}

std::size_t peakOf(const bench::ReportFile& report)
{
    return static_cast<std::size_t>(bench::readUsage(report.path).peakKiB) * 1024;
}

// The paste at A, from its first byte to the prompt that follows its last
// line.
Outcome pasteAtA(const std::string& program, const PasteCase& paste)
{
    const bench::ReportFile report;
    PtySession session(typedAtTheTerminal(program, report, paste.memoryLimit));
    session.pressKey('A');
    if (!session.waitForOutput("[0]:"))
        return {};
    // The line read has begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string promptAfter = "[" + std::to_string(paste.lines.size()) + "]:";
    const auto start = PtySession::Clock::now();
    session.paste(pasted(paste.lines), std::chrono::seconds(300));
    const bool taken = session.waitForOutput(promptAfter, 1, std::chrono::seconds(300));
    const std::chrono::duration<double> time = PtySession::Clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.type(".\r");
    session.pressKeys(" Q");
    session.waitForExit(std::chrono::seconds(60));
    return {taken ? time.count() : -1, peakOf(report), keptOf(session.output(), paste.lines)};
}

// The same bytes read by cat, the terminal in its own canonical mode: from
// the first byte to the last line written.
Outcome readByCat(const PasteCase& paste)
{
    const bench::ReportFile report;
    PtySession session(typedAtTheTerminal("/bin/cat", report));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = PtySession::Clock::now();
    session.paste(pasted(paste.lines), std::chrono::seconds(300));
    const bool taken = session.waitForOutput("\n", static_cast<int>(paste.lines.size()), std::chrono::seconds(300));
    const std::chrono::duration<double> time = PtySession::Clock::now() - start;
    // The end of the paste is a line of its own, still to be ended: the
    // first end-of-file key hands it to cat, the second ends its input.
    const std::string endOfFile(1, static_cast<char>(session.initialSettings().c_cc[VEOF]));
    session.type(endOfFile);
    session.waitForOutput("\x1b[201~");
    session.type(endOfFile);
    session.waitForExit(std::chrono::seconds(60));
    return {taken ? time.count() : -1, peakOf(report), keptByCat(session.output(), paste.lines)};
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Runs the case for cat and every program in turn, runs times, and prints a
// row for each.
void reportCase(const PasteCase& paste, const std::vector<std::string>& programs, int runs)
{
    const std::size_t peers = programs.size() + 1;  // cat last
    std::vector<std::vector<double>> times(peers);
    std::vector<std::size_t> peaks(peers, 0);
    std::vector<std::string> kept(peers);
    std::vector<bool> finished(peers, true);
    for (int run = 0; run < runs; ++run)
        for (std::size_t p = 0; p < peers; ++p) {
            const Outcome outcome = p < programs.size() ? pasteAtA(programs[p], paste) : readByCat(paste);
            finished[p] = finished[p] && outcome.seconds >= 0;
            times[p].push_back(outcome.seconds);
            peaks[p] = std::max(peaks[p], outcome.peak);
            if (kept[p].empty())
                kept[p] = outcome.kept;
        }
    const std::size_t text = pasted(paste.lines).size();
    std::printf("\n%s (%.1f MiB pasted%s)\n", paste.name, mebibytes(text),
                paste.memoryLimit != 0 ? ", the program's address space limited" : "");
    const double canonical = finished.back() ? median(times.back()) : -1;
    for (std::size_t p = 0; p < peers; ++p) {
        const std::string name = p < programs.size() ? "program " + std::to_string(p + 1) : "cat (canonical)";
        if (!finished[p]) {
            std::printf("  %-16s did not finish\n", name.c_str());
            continue;
        }
        const double middle = median(times[p]);
        const auto [low, high] = std::minmax_element(times[p].begin(), times[p].end());
        std::printf("  %-16s median %8.3f s  min %8.3f s  max %8.3f s", name.c_str(), middle, *low, *high);
        if (canonical > 0 && p < programs.size())
            std::printf("  x%.2f of cat", middle / canonical);
        std::printf("  peak %.1f MiB", mebibytes(peaks[p]));
        if (p < programs.size())
            std::printf(" (target %.1f)", mebibytes(2 * text + (std::size_t{16} << 20)));
        std::printf("  %s\n", kept[p].empty() ? "every line kept whole" : kept[p].c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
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
            {"line of 1,000,000 bytes", oneLongLine(1000000)},
            {"block of 10,000 lines", blockOfLines()},
            {"line of 20 MB under a limit of 256 MiB", oneLongLine(std::size_t{20} << 20), std::size_t{256} << 20},
        };
        for (std::size_t p = 0; p < programs.size(); ++p)
            std::printf("program %zu: %s\n", p + 1, programs[p].c_str());
        std::printf("medians of %d runs, the sessions in turn\n", runs);
        for (const PasteCase& paste : cases)
            reportCase(paste, programs, runs);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-paste: %s\n", error.what());
        return 1;
    }
}
