// The program's own peak memory and times, as bench-peak (bench/peak.cpp)
// reports them of the process it starts: a process's ru_maxrss includes
// what it had resident before exec, so the benchmarks start the program
// from that small process rather than from their own fork.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace bench {

// bench-peak, built beside the driver.
inline std::string peakTool()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench-peak").string();
}

// What bench-peak wrote of the program's process.
struct OwnUsage {
    double peakKiB = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    double endedAt = 0;  // the monotonic clock, in seconds
};

inline OwnUsage readUsage(const std::filesystem::path& report)
{
    std::ifstream file(report);
    OwnUsage usage;
    if (!(file >> usage.peakKiB >> usage.userSeconds >> usage.systemSeconds >> usage.endedAt))
        throw std::runtime_error("bench-peak wrote no report to " + report.string());
    return usage;
}

// A name for bench-peak's report, removed with the object.
class ReportFile {
public:
    ReportFile()
    {
        char name[] = "/tmp/ii-bench-peak.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("cannot make a temporary file");
        ::close(fd);
        path = name;
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

}  // namespace bench
