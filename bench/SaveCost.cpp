// What a save costs by the way it writes the file: sessions that load the
// program file of 1,000,000 lines and save it over a file that holds those
// lines already, of one name (replaced by a new file) or of two names
// (written over in place, its old text copied first), against the same
// sessions without the save. The difference of the medians is the save's
// own time.
//
//   cmake --build build --target save-cost
//   build/bench/save-cost PROGRAM... [--data DIR] [--runs N]
//
// Each PROGRAM in turn (an older build, say, and this one), every session of
// a round taking its turn; prints the medians in milliseconds.
#include "Data.h"
#include "Sessions.h"

#include <algorithm>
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

enum class Kind { loadOnly, replaced, inPlace };

bench::Scenario scenario(const std::string& program, const fs::path& dir, Kind kind)
{
    bench::Scenario session;
    session.command = {program};
    session.workDirectory = dir;
    if (kind == Kind::loadOnly) {
        session.keys = "L Q";
        session.inputBefore = bench::dataName(lines) + "\n";
        session.expected = {"Line[" + std::to_string(lines - 1) + "] read:"};
    } else {
        session.keys = "L S Q";
        session.inputBefore = bench::dataName(lines) + "\ntarget.txt\n";
        session.expected = {"Totally " + std::to_string(lines) + " lines of code saved."};
    }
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    const std::vector<Kind> kinds = {Kind::loadOnly, Kind::replaced, Kind::inPlace};
    std::map<std::pair<std::string, Kind>, std::vector<double>> seconds;
    for (int round = 0; round <= runs; ++round) {
        // The programs take turns in an order that moves on every round,
        // so that none always runs after the same one (whose way of using
        // memory can slow the next one's start).
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            const std::string& program = programs[(turn + static_cast<std::size_t>(round)) % programs.size()];
            for (const Kind kind : kinds) {
                prepareTarget(dir, kind);
                const bench::Result result = bench::runSession(scenario(program, dir, kind));
                if (round > 0)  // the first round warms up
                    seconds[{program, kind}].push_back(result.seconds);
                if (kind != Kind::loadOnly && !bench::sameContents(dir / bench::dataName(lines), dir / "target.txt"))
                    throw std::runtime_error("the file saved is not the file loaded");
            }
        }
    }
    for (const std::string& program : programs) {
        const double load = median(seconds[{program, Kind::loadOnly}]);
        const double replaced = median(seconds[{program, Kind::replaced}]);
        const double inPlace = median(seconds[{program, Kind::inPlace}]);
        std::printf(
            "%s\n  sessions: load only %.1f ms, load and save replaced %.1f ms, load and save in place %.1f ms\n"
            "  the save itself: replaced %.1f ms, in place %.1f ms\n",
            program.c_str(), load * 1000, replaced * 1000, inPlace * 1000, (replaced - load) * 1000,
            (inPlace - load) * 1000);
    }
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
