// Whole sessions of the program, and of GNU ed doing the same work, run in a
// pseudo-terminal the way the tests run them (tests/PtySession): keys on the
// terminal, each one once the program waits for it; file names and lines on
// a standard-input pipe; standard output a pipe that is drained all the time
// and counted, not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct Scenario {
    std::vector<std::string> command;  // the program and its arguments
    std::string keys;                  // one key per key prompt, in order
    // Standard input, written as the program takes it: the text before, the
    // file (if named) and the text after.
    std::string inputBefore;
    std::filesystem::path inputFile;
    std::string inputAfter;
    std::filesystem::path workDirectory;
    std::vector<std::string> expected;  // texts the output must contain
    std::string saved;                  // what the saved file must hold, if not the file loaded
    bool keepsEmptyLines = false;       // ed saves the empty lines that the program leaves out
};

// One session, from the start of the child to its reaped exit.
// The program's own process is measured through bench-peak (bench/peak.cpp).
struct Result {
    double seconds = 0;
    double cpuSeconds = 0;   // user and system time
    double peakMiB = 0;      // ru_maxrss of the program's process
    double quitSeconds = 0;  // from the Q key to the end of the process
    // When each key was pressed, in seconds from the start: the time between
    // two keys is that of the command between them.
    std::vector<double> keySeconds;
    std::uint64_t outputBytes = 0;
};

// Runs one session; throws when it fails or its output lacks an expected text.
Result runSession(const Scenario& scenario);

// L the file, C, S to a new file, Q.
Scenario listAndSave(const std::string& program, const std::filesystem::path& dir, std::size_t lines);
// GNU ed: e FILE, ,n, w NEW, q.
Scenario edListAndSave(const std::filesystem::path& dir, std::size_t lines);
// L the file, I before line 0 (or A) with the new lines and ".", Q.
Scenario addLines(const std::string& program, const std::filesystem::path& dir, std::size_t lines, bool insert);
// The same sessions on the file of 1-3 character lines.
Scenario listAndSaveShort(const std::string& program, const std::filesystem::path& dir);
Scenario edListAndSaveShort(const std::filesystem::path& dir);
// A one line, then R of line 0 that many times, S, Q.
Scenario replaceOneLine(const std::string& program, const std::filesystem::path& dir, std::size_t times);

// The repeated runs of one scenario.
struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};
struct Series {
    std::vector<Result> runs;
    [[nodiscard]] Summary of(double Result::*figure) const;
    [[nodiscard]] std::uint64_t outputBytes() const { return runs.empty() ? 0 : runs.back().outputBytes; }
};

// The median of the ratios of a figure run by run: the runs of the two
// series were made in the same rounds, one beside the other, so a slow spell
// of the machine weighs on both sides of each ratio.
double pairedRatio(const Series& series, const Series& peer, double Result::*figure);

struct Measured {
    std::map<std::size_t, Series> session;  // by line count
    std::map<std::size_t, Series> ed;
    std::size_t addedTo = 0;  // the size the insert and append sessions load
    Series insert;
    Series append;
    Series shortSession;  // on 1-3 character lines
    Series shortEd;
    Series replace;
    std::size_t replacements = 0;  // made in each replace session
};

// Every scenario once as a warm-up, then runs rounds of all of them; within
// a round they take turns, so that a slow spell of the machine hits them all.
// Sizes of ten million lines and more take at most largeRuns rounds. Every
// saved file is checked.
constexpr int largeRuns = 5;
// The replacements of the one line in the replace session, unless told.
constexpr std::size_t replacementCount = 1000000;
Measured measure(const std::string& program, const std::filesystem::path& dir, const std::vector<std::size_t>& sizes,
                 int runs, std::size_t replacements = replacementCount);

// One session of a kind (session, ed, insert, append, short, short-ed,
// replace), for profiling.
Result measureOnce(const std::string& kind, const std::string& program, const std::filesystem::path& dir,
                   std::size_t lines);

}  // namespace bench
