// What a save costs by the way it writes the file: sessions that load the
// program file of 1,000,000 lines (the benchmark's, whose empty lines the
// load leaves out) and save it over a copy of that file, of one name (replaced by a new file) or of two names
// (written over in place, its old text copied first). The save's own time
// is that from the key S to the key after it, which the session presses as
// soon as "Press any key to continue." waits for it.
//
//   cmake --build build --target save-cost
//   build/bench/save-cost PROGRAM... [--data DIR] [--runs N]
//
// Each PROGRAM in turn (an older build, say, and this one), every session of
// a round taking its turn, in an order that moves on every round; prints the
// medians in milliseconds (the save's with the middle half of its rounds),
// and each later program's save times as a ratio to the first one's.
#include "Data.h"
#include "Sessions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t lines = 1000000;

enum class Kind { replaced, inPlace };
constexpr Kind savedKinds[] = {Kind::replaced, Kind::inPlace};

// A session that saves the lines held, those of the program file that are
// not empty (the load leaves empty lines out).
bench::Scenario scenario(const std::string& program, const fs::path& dir, std::size_t held)
{
    bench::Scenario session;
    session.command = {program};
    session.workDirectory = dir;
    session.keys = "L S Q";
    session.inputBefore = bench::dataName(lines) + "\ntarget.txt\n";
    session.expected = {"Totally " + std::to_string(held) + " lines of code saved."};
    return session;
}

// The file saved over, with a second name for the save in place.
void prepareTarget(const fs::path& dir, Kind kind)
{
    for (const char* name : {"target.txt", "second.txt"})
        fs::remove(dir / name);
    fs::copy_file(dir / bench::dataName(lines), dir / "target.txt");
    if (kind == Kind::inPlace)
        fs::create_hard_link(dir / "target.txt", dir / "second.txt");
    ::sync();  // so that no copy still goes to the disk while a save is timed
}

// The value below which the share part of values lies (0.5: the median).
double quantile(std::vector<double> values, double part)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::lround(part * static_cast<double>(values.size() - 1)))];
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// Times of each program and kind of save, in seconds: whole sessions and the
// saves in them.
struct Times {
    std::map<std::pair<std::string, Kind>, std::vector<double>> sessions;
    std::map<std::pair<std::string, Kind>, std::vector<double>> saves;
};

Times measure(const std::vector<std::string>& programs, const fs::path& dir, int runs)
{
    Times times;
    const std::size_t held = bench::nonEmptyLineCount(dir / bench::dataName(lines));
    for (int round = 0; round <= runs; ++round) {
        // The programs take turns in an order that moves on every round,
        // so that none always runs after the same one (whose way of using
        // memory can slow the next one's start).
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::string& program = programs[(turn + static_cast<std::size_t>(round)) % programs.size()];
            for (const Kind kind : savedKinds) {
                prepareTarget(dir, kind);
                const bench::Result result = bench::runSession(scenario(program, dir, held));
                if (!bench::sameNonEmptyLines(dir / bench::dataName(lines), dir / "target.txt"))
                    throw std::runtime_error("the file saved is not the file loaded");
                if (round == 0)  // the first round warms up
                    continue;
                times.sessions[{program, kind}].push_back(result.seconds);
                // From the key S to the key that "Press any key to
                // continue." after the save waits for (keys L, space, S,
                // space, Q).
                times.saves[{program, kind}].push_back(result.keySeconds.at(3) - result.keySeconds.at(2));
            }
        }
    }
    return times;
}

const char* nameOf(Kind kind) { return kind == Kind::replaced ? "replaced" : "in place"; }

void report(const std::vector<std::string>& programs, const Times& times)
{
    for (const std::string& program : programs) {
        std::printf("%s\n", program.c_str());
        for (const Kind kind : savedKinds) {
            const std::vector<double>& save = times.saves.at({program, kind});
            std::printf("  save %-8s %7.1f ms (the middle half of the rounds %.1f-%.1f ms); the session %.1f ms\n",
                        nameOf(kind), median(save) * 1000, quantile(save, 0.25) * 1000, quantile(save, 0.75) * 1000,
                        median(times.sessions.at({program, kind})) * 1000);
        }
    }
    // Each later program's save against the first one's, measured in the
    // same run.
    for (std::size_t i = 1; i < programs.size(); ++i) {
        const double replaced = median(times.saves.at({programs[i], Kind::replaced})) /
                                median(times.saves.at({programs[0], Kind::replaced}));
        const double inPlace =
            median(times.saves.at({programs[i], Kind::inPlace})) / median(times.saves.at({programs[0], Kind::inPlace}));
        std::printf("%s against %s: the save replaced takes %.2f times as long, the save in place %.2f times\n",
                    programs[i].c_str(), programs[0].c_str(), replaced, inPlace);
    }
}

int measureSaves(int argc, char** argv)
{
    std::vector<std::string> programs;
    fs::path dir = "bench/data";
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--data" && i + 1 < argc)
            dir = argv[++i];
        else if (argument == "--runs" && i + 1 < argc)
            runs = std::stoi(argv[++i]);
        else
            programs.push_back(fs::absolute(argument).string());
    }
    if (programs.empty()) {
        std::cerr << "usage: save-cost PROGRAM... [--data DIR] [--runs N]\n";
        return 2;
    }
    fs::create_directories(dir);
    bench::generate(dir, {lines});
    const Times times = measure(programs, dir, runs);
    report(programs, times);
    for (const char* name : {"target.txt", "second.txt"})
        fs::remove(dir / name);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return measureSaves(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "save-cost: " << error.what() << "\n";
        return 1;
    }
}
