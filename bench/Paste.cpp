// Times a paste at A with standard input on the terminal: a line of
// 1,000,000 bytes and a block of 10,000 lines, from the first byte typed to
// the prompt that follows the last line. The program is the one built here,
// or $INTERPRETER_BINARY (an older build, to compare with the terminal's
// own canonical line reading). Prints one row per case: the median and the
// range of five runs, in seconds.
//
//   bench-paste [runs]

#include "PtySession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PasteCase {
    const char* name;
    std::string text;  // as typed, each line ended by Enter
    std::string promptAfter;
};

std::string oneLongLine() { return std::string(1000000, 'x') + "\r"; }

std::string blockOfLines()
{
    std::string block;
    for (int i = 0; i < 10000; ++i)
        block += "    total = total + value_" + std::to_string(i) + " * factor; // step\r";
    return block;
}

// Seconds from the paste's first byte to the prompt after its last line.
double pasteOnce(const PasteCase& paste)
{
    SessionOptions options;
    options.terminal = TerminalSetup::linesTyped;
    options.environment = {"TERM=xterm"};
    PtySession session(options);
    session.pressKey('A');
    if (!session.waitForOutput("[0]:"))
        return -1;
    // The line read has begun (the line editor's settings, or canonical).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = PtySession::Clock::now();
    session.paste(paste.text);
    if (!session.waitForOutput(paste.promptAfter, 1, std::chrono::seconds(300)))
        return -1;
    const std::chrono::duration<double> taken = PtySession::Clock::now() - start;
    return taken.count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const PasteCase cases[] = {
        {"line of 1,000,000 bytes", oneLongLine(), "[1]:"},
        {"block of 10,000 lines", blockOfLines(), "[10000]:"},
    };
    std::printf("program: %s\n", PtySession::binary().c_str());
    for (const PasteCase& paste : cases) {
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(runs));
        for (int run = 0; run < runs; ++run)
            times.push_back(pasteOnce(paste));
        std::sort(times.begin(), times.end());
        if (times.front() < 0) {
            std::printf("%-26s did not finish\n", paste.name);
            continue;
        }
        std::printf("%-26s median %.3f s  min %.3f s  max %.3f s\n", paste.name, times[times.size() / 2], times.front(),
                    times.back());
    }
    return 0;
}
