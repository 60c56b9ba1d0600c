#include "Report.h"

#include "Data.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace bench {
namespace {

// The ratios that the targets judge, at the largest size measured.
struct Figures {
    double sessionRatio = 0;  // session time / ed's
    double memoryRatio = 0;   // peak RSS / file size
    double insertRatio = 0;   // insert before line 0 / append
    // Session time / its time at a tenth of the lines, when that was measured.
    double growth = std::numeric_limits<double>::quiet_NaN();
    double edGrowth = std::numeric_limits<double>::quiet_NaN();  // the same for ed
};

struct Target {
    const char* what;
    double limit;
    int limitDecimals;
    double Figures::*measured;
    double Figures::*peer;  // ed's figure beside it, if any
};

constexpr Target targets[] = {
    {"session time / ed's time", 0.5, 1, &Figures::sessionRatio, nullptr},
    {"peak memory / file size", 2.0, 1, &Figures::memoryRatio, nullptr},
    {"insert before line 0 / append", 1.5, 1, &Figures::insertRatio, nullptr},
    {"session time / time at a tenth of the lines", 11, 0, &Figures::growth, &Figures::edGrowth},
};

constexpr double mebibyte = 1024.0 * 1024.0;

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// 1000000 as 1,000,000.
std::string grouped(std::size_t n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

double fileMiB(const std::filesystem::path& dir, std::size_t lines)
{
    return static_cast<double>(std::filesystem::file_size(dir / dataName(lines))) / mebibyte;
}

// One row of the sessions table; the ed columns only where ed did the same.
void sessionRow(std::ostream& md, const std::string& what, std::size_t lines, double mib, const Series& series,
                const Series* ed)
{
    const Summary time = series.of(&Result::seconds);
    md << "| " << what << " | " << lines << " | " << fixed(mib, 1) << " | " << fixed(time.median, 3) << " | "
       << fixed(time.min, 3) << "–" << fixed(time.max, 3) << " | " << fixed(series.of(&Result::cpuSeconds).median, 3)
       << " | " << fixed(series.of(&Result::peakMiB).median, 1) << " | "
       << fixed(static_cast<double>(series.outputBytes()) / mebibyte, 1) << " | ";
    if (ed == nullptr) {
        md << "| | |\n";
        return;
    }
    const double edTime = ed->of(&Result::seconds).median;
    md << fixed(edTime, 3) << " | " << fixed(ed->of(&Result::peakMiB).median, 1) << " | "
       << fixed(time.median / edTime, 2) << " |\n";
}

Figures figures(const Measured& measured, const std::filesystem::path& dir, std::size_t largest)
{
    const auto median = [](const Series& series) { return series.of(&Result::seconds).median; };
    const Series& session = measured.session.at(largest);
    const Series& ed = measured.ed.at(largest);
    Figures f;
    f.sessionRatio = median(session) / median(ed);
    f.memoryRatio = session.of(&Result::peakMiB).median / fileMiB(dir, largest);
    f.insertRatio = median(measured.insert) / median(measured.append);
    const std::size_t tenth = largest / 10;
    if (measured.session.contains(tenth)) {
        f.growth = median(session) / median(measured.session.at(tenth));
        f.edGrowth = median(ed) / median(measured.ed.at(tenth));
    }
    return f;
}

void targetRows(std::ostream& md, const Figures& f, std::size_t largest)
{
    md << "| target at " << grouped(largest) << " lines | limit | measured | |\n|---|---:|---:|---|\n";
    for (const Target& target : targets) {
        const double value = f.*target.measured;
        md << "| " << target.what << " | ≤ " << fixed(target.limit, target.limitDecimals) << " | ";
        if (std::isnan(value)) {
            md << "n/a (no size of a tenth of " << grouped(largest) << " lines measured) | |\n";
            continue;
        }
        md << fixed(value, 2);
        if (target.peer != nullptr)
            md << " (ed: " << fixed(f.*target.peer, 2) << ")";
        md << " | " << (value <= target.limit ? "met" : "**missed**") << " |\n";
    }
}

}  // namespace

std::string report(const Measured& measured, const std::vector<std::size_t>& sizes, int runs,
                   const std::filesystem::path& dir, const std::string& where)
{
    std::ostringstream md;
    const std::size_t largest = sizes.back();
    md << "Data on " << where << "; medians of " << runs << " runs after a warm-up.\n\n";
    md << "| session | lines | file MiB | median s | min–max s | CPU s | peak RSS MiB | output MiB | ed median s | "
          "ed peak RSS MiB | ratio to ed |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::size_t lines : sizes)
        sessionRow(md, "L, C, S, Q", lines, fileMiB(dir, lines), measured.session.at(lines), &measured.ed.at(lines));
    const std::string added = grouped(newLineCount) + " lines";
    sessionRow(md, "L, I before 0 with " + added + ", Q", largest, fileMiB(dir, largest), measured.insert, nullptr);
    sessionRow(md, "L, A with " + added + ", Q", largest, fileMiB(dir, largest), measured.append, nullptr);
    md << "\ned's output at " << largest
       << " lines: " << fixed(static_cast<double>(measured.ed.at(largest).outputBytes()) / mebibyte, 1) << " MiB.\n\n";
    targetRows(md, figures(measured, dir, largest), largest);
    return md.str();
}

std::string plotData(const Measured& measured, const std::vector<std::size_t>& sizes)
{
    std::ostringstream dat;
    dat << "# lines  interpreter-interface_median_s  ed_median_s\n";
    for (const std::size_t lines : sizes) {
        dat << lines << " " << fixed(measured.session.at(lines).of(&Result::seconds).median, 4) << " "
            << fixed(measured.ed.at(lines).of(&Result::seconds).median, 4) << "\n";
    }
    return dat.str();
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::string machine()
{
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    long memoryKiB = 0;
    std::ifstream memory("/proc/meminfo");
    std::string key;
    memory >> key >> memoryKiB;
    return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
           std::to_string(memoryKiB / 1048576) + " GiB RAM";
}

}  // namespace bench
