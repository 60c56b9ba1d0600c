// The benchmark: times whole sessions of the program, and of GNU ed doing
// the same work on the same files, and reports medians, ratios and targets.
//
//   bench-driver all [--bin PROGRAM] --data DIR --out DIR [--runs N] [--shm]
//                [--sizes 10000,100000,1000000,10000000] [--replacements N]
//       generates the program files in DIR, measures with them there and,
//       with --shm, again with copies on /dev/shm (where fsync costs
//       nothing); writes table.md, session.dat and session-shm.dat to --out
//       and the table to standard output
//   bench-driver one KIND [--bin PROGRAM] --data DIR [--lines N]
//       one session of KIND (session, ed, insert, append, short, short-ed
//       or replace, which replaces --lines times), for profiling
//
// PROGRAM is the program built beside this driver unless named.
#include "Data.h"
#include "PtySession.h"
#include "Report.h"
#include "Sessions.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string program;
    std::filesystem::path dataDir;
    std::filesystem::path outDir;
    int runs = 5;
    bool shm = false;
    std::vector<std::size_t> sizes{10000, 100000, 1000000, 10000000};
    std::size_t lines = 1000000;
    std::size_t replacements = bench::replacementCount;
};

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// A directory on /dev/shm for the run in memory, removed with its files.
class MemoryDirectory {
public:
    MemoryDirectory()
    {
        char name[] = "/dev/shm/ii-bench.XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path = name;
    }
    MemoryDirectory(const MemoryDirectory&) = delete;
    MemoryDirectory& operator=(const MemoryDirectory&) = delete;
    ~MemoryDirectory()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;  // empty when there is no /dev/shm
};

int runAll(const Options& options)
{
    std::filesystem::create_directories(options.outDir);
    bench::generate(options.dataDir, options.sizes);
    const std::filesystem::path disk = std::filesystem::absolute(options.dataDir);
    std::fprintf(stderr, "measuring with the data in %s\n", disk.c_str());
    const bench::Measured onDisk =
        bench::measure(options.program, disk, options.sizes, options.runs, options.replacements);

    std::ostringstream md;
    md << "Run of " << bench::today() << " on " << bench::machine() << ".\n\n";
    md << bench::report(onDisk, options.sizes, options.runs, disk, "the disk (bench/data/), as the figures to report");
    writeFile(options.outDir / "session.dat", bench::plotData(onDisk, options.sizes));

    if (options.shm) {
        const MemoryDirectory memory;
        if (memory.path.empty()) {
            std::fprintf(stderr, "no /dev/shm: the run in memory is left out\n");
        } else {
            bench::copyData(disk, memory.path, options.sizes);
            std::fprintf(stderr, "measuring with the data in %s (tmpfs: fsync costs nothing)\n", memory.path.c_str());
            const bench::Measured inMemory =
                bench::measure(options.program, memory.path, options.sizes, options.runs, options.replacements);
            md << "\nThe same in memory (tmpfs, /dev/shm), where the fsync of S costs nothing:\n\n";
            md << bench::report(inMemory, options.sizes, options.runs, memory.path, "tmpfs (/dev/shm)");
            writeFile(options.outDir / "session-shm.dat", bench::plotData(inMemory, options.sizes));
        }
    }
    writeFile(options.outDir / "table.md", md.str());
    std::fputs(md.str().c_str(), stdout);
    return 0;
}

int runOne(const std::string& kind, const Options& options)
{
    bench::generate(options.dataDir, {options.lines});
    bench::measureOnce(kind, options.program, std::filesystem::absolute(options.dataDir), options.lines);
    return 0;
}

std::vector<std::size_t> parseSizes(const std::string& text)
{
    std::vector<std::size_t> sizes;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        sizes.push_back(std::stoul(item));
    std::sort(sizes.begin(), sizes.end());
    if (sizes.empty() || sizes.front() == 0)
        throw std::runtime_error("--sizes needs line counts above 0");
    return sizes;
}

Options parseOptions(int argc, char** argv, int first)
{
    Options options;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--bin")
            options.program = value();
        else if (arg == "--data")
            options.dataDir = value();
        else if (arg == "--out")
            options.outDir = value();
        else if (arg == "--runs")
            options.runs = std::stoi(value());
        else if (arg == "--sizes")
            options.sizes = parseSizes(value());
        else if (arg == "--replacements")
            options.replacements = std::stoul(value());
        else if (arg == "--lines")
            options.lines = std::stoul(value());
        else if (arg == "--shm")
            options.shm = true;
        else
            throw std::runtime_error("unknown option " + arg);
    }
    if (options.dataDir.empty())
        throw std::runtime_error("--data is needed");
    if (options.program.empty())
        options.program = PtySession::binary();
    options.program = std::filesystem::absolute(options.program).string();
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        ::signal(SIGPIPE, SIG_IGN);
        if (mode == "all") {
            const Options options = parseOptions(argc, argv, 2);
            if (options.outDir.empty())
                throw std::runtime_error("--out is needed");
            if (options.runs < 1)
                throw std::runtime_error("--runs must be at least 1");
            return runAll(options);
        }
        if (mode == "one" && argc > 2)
            return runOne(argv[2], parseOptions(argc, argv, 3));
        throw std::runtime_error("usage: bench-driver all [OPTIONS] | one KIND [OPTIONS]");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-driver: %s\n", error.what());
        return 1;
    }
}
