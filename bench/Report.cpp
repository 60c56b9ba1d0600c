/*
 * Turns the measurements into the report's Markdown, the plot's data and the text on date and
 * machine. report writes the table of sessions, then has targets work out the figures held against
 * limits and targetRows print the verdicts, with NaN passed between them for a figure that was not
 * measured. The files must still be in dir, since their sizes are read here. Each size listed
 * needs measurements of both the program and ed.
 */
#include "Report.h"

#include "Data.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

// One target: the figure measured against its limit.
struct Target {
    std::string what;
    double limit;
    int limitDecimals;
    double measured;  // NaN when the run did not measure it
    std::string note = {};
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
        // A comma goes in where the digits left are a multiple of three: for 100000 at i = 3, with
        // three left. i > 0 keeps one off the front, where six are left.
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
    // The cells follow the order of the 14 columns that report heads the table with, so both have
    // to change together.
    const Summary time = series.of(&Result::seconds);
    md << "| " << what << " | " << lines << " | " << fixed(mib, 1) << " | " << fixed(time.median, 3) << " | "
       << fixed(time.min, 3) << "–" << fixed(time.max, 3) << " | " << fixed(series.of(&Result::cpuSeconds).median, 3)
       << " | " << fixed(series.of(&Result::peakMiB).median, 1) << " | "
       << fixed(series.of(&Result::quitSeconds).median, 3) << " | "
       << fixed(static_cast<double>(series.outputBytes()) / mebibyte, 1) << " | ";
    // Five empty cells stand for ed's columns, so the row keeps its 14.
    if (ed == nullptr) {
        md << "| | | | |\n";
        return;
    }
    // The last two cells are medians of the ratios run by run, so they can differ from the ratio
    // of the medians shown in the same row.
    md << fixed(ed->of(&Result::seconds).median, 3) << " | " << fixed(ed->of(&Result::cpuSeconds).median, 3) << " | "
       << fixed(ed->of(&Result::peakMiB).median, 1) << " | " << fixed(pairedRatio(series, *ed, &Result::seconds), 2)
       << " | " << fixed(pairedRatio(series, *ed, &Result::cpuSeconds), 2) << " |\n";
}

double fileMiB(const std::filesystem::path& file)
{
    return static_cast<double>(std::filesystem::file_size(file)) / mebibyte;
}

// NaN compares false with any limit and would read as missed, so targetRows asks for it with isnan
// before comparing.
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

std::vector<Target> targets(const Measured& measured, const std::filesystem::path& dir, std::size_t largest)
{
    const auto median = [](const Series& series, double Result::*figure = &Result::seconds) {
        return series.of(figure).median;
    };
    std::vector<Target> rows;
    for (const std::size_t lines : {std::size_t{1000000}, std::size_t{10000000}}) {
        const std::string at = " at " + grouped(lines) + " lines";
        // A size left out of the run still gets its two rows, marked as not measured, so the table
        // keeps its shape.
        if (!measured.session.contains(lines)) {
            rows.push_back({"peak memory / file" + at, 1.2, 1, notMeasured});
            rows.push_back({"session CPU / ed's CPU" + at, 0.3, 1, notMeasured});
            continue;
        }
        const Series& session = measured.session.at(lines);
        const Series& ed = measured.ed.at(lines);
        const double mib = fileMiB(dir, lines);
        // A peak of 60 MiB for a file of 50 MiB gives 1.2, which just meets the limit.
        rows.push_back({"peak memory / file" + at, 1.2, 1, median(session, &Result::peakMiB) / mib,
                        "ed: " + fixed(median(ed, &Result::peakMiB) / mib, 2)});
        rows.push_back({"session CPU / ed's CPU" + at, 0.3, 1, pairedRatio(session, ed, &Result::cpuSeconds),
                        "time / ed's: " + fixed(pairedRatio(session, ed, &Result::seconds), 2)});
    }
    const double shortFile = fileMiB(dir / shortName);
    // Judged against ed's peak; the ratios to the file's size appear in the note alone.
    rows.push_back({"peak memory, 1–3 character lines / ed's", 0.3, 1,
                    median(measured.shortSession, &Result::peakMiB) / median(measured.shortEd, &Result::peakMiB),
                    fixed(median(measured.shortSession, &Result::peakMiB) / shortFile, 1) + "× the file; ed " +
                        fixed(median(measured.shortEd, &Result::peakMiB) / shortFile, 1) + "×"});
    rows.push_back({"Q at " + grouped(largest) + " lines (s)", 0.05, 2,
                    median(measured.session.at(largest), &Result::quitSeconds)});
    // Both sessions load the same file, so the ratio shows what the place of the new lines costs.
    rows.push_back(
        {"insert before line 0 / append of " + grouped(newLineCount) + " lines, at " + grouped(measured.addedTo), 1.1,
         1, median(measured.insert) / median(measured.append)});
    // The one line held is some tens of bytes: the limit is 8 MiB and them.
    rows.push_back({grouped(measured.replacements) + " replacements of one line, then S: peak MiB", 8.0, 1,
                    median(measured.replace, &Result::peakMiB), "limit: 2× the live text + 8 MiB"});
    rows.push_back({"session time / ed's time at " + grouped(largest) + " lines", 0.5, 1,
                    pairedRatio(measured.session.at(largest), measured.ed.at(largest), &Result::seconds)});
    // 10,000,000 gives 1,000,000. The row has a figure only if exactly that size was measured too.
    const std::size_t tenth = largest / 10;
    const bool grew = measured.session.contains(tenth);
    // Time that grows in step with the lines gives 10 here. Testing grew first also keeps the
    // lookups of tenth from running without an entry.
    rows.push_back({"session time / time at a tenth of the lines", 11, 0,
                    grew ? median(measured.session.at(largest)) / median(measured.session.at(tenth)) : notMeasured,
                    grew ? "ed: " + fixed(median(measured.ed.at(largest)) / median(measured.ed.at(tenth)), 2) : ""});
    return rows;
}

void targetRows(std::ostream& md, const std::vector<Target>& rows)
{
    // The last two columns, the verdict and the note, have no heading.
    md << "| target | limit | measured | | |\n|---|---:|---:|---|---|\n";
    for (const Target& target : rows) {
        md << "| " << target.what << " | ≤ " << fixed(target.limit, target.limitDecimals) << " | ";
        if (std::isnan(target.measured)) {
            md << "n/a (size not measured) | | |\n";
            continue;
        }
        // The full value is compared, not the rounded one shown: 1.204 against 1.2 prints as 1.20
        // and is missed.
        md << fixed(target.measured, 2) << " | " << (target.measured <= target.limit ? "met" : "**missed**") << " | "
           << target.note << " |\n";
    }
}

}  // namespace

std::string report(const Measured& measured, const std::vector<std::size_t>& sizes, int runs,
                   const std::filesystem::path& dir, const std::string& where)
{
    std::ostringstream md;
    // sizes must not be empty and must be in rising order, as the last one is taken for the
    // largest.
    const std::size_t largest = sizes.back();
    md << "Data on " << where << "; medians of " << runs << " runs after a warm-up.\n\n";
    md << "| session | lines | file MiB | median s | min–max s | CPU s | peak RSS MiB | Q s | output MiB | ed median s "
          "| "
          "ed CPU s | ed peak RSS MiB | time / ed's | CPU / ed's |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::size_t lines : sizes)
        sessionRow(md, "L, C, S, Q", lines, fileMiB(dir, lines), measured.session.at(lines), &measured.ed.at(lines));
    const std::string added = grouped(newLineCount) + " lines";
    const std::size_t base = measured.addedTo;
    sessionRow(md, "L, I before 0 with " + added + ", Q", base, fileMiB(dir, base), measured.insert, nullptr);
    sessionRow(md, "L, A with " + added + ", Q", base, fileMiB(dir, base), measured.append, nullptr);
    sessionRow(md, "L, C, S, Q of 1–3 character lines", shortLineCount, fileMiB(dir / shortName), measured.shortSession,
               &measured.shortEd);
    // This session loads no file, so the file size is given as 0.
    sessionRow(md, "A of 1 line, " + grouped(measured.replacements) + " × R of it, S, Q", 1, 0, measured.replace,
               nullptr);
    md << "\ned's output at " << largest
       << " lines: " << fixed(static_cast<double>(measured.ed.at(largest).outputBytes()) / mebibyte, 1) << " MiB. "
       << "Q is the time from the Q key to the end of the process; peak memory and CPU are the program's own "
          "process (wait4, through bench-peak); the ratios to ed are medians of the ratios run by run (each run "
          "of the program beside one of ed in the same round); runs at 10,000,000 lines and more: at most "
       << largeRuns << "; the replacements: one run, no warm-up.\n\n";
    targetRows(md, targets(measured, dir, largest));
    return md.str();
}

std::string plotData(const Measured& measured, const std::vector<std::size_t>& sizes)
{
    std::ostringstream dat;
    // gnuplot skips a line that begins with #.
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
    // Stays when /proc/cpuinfo cannot be read or has no model name line.
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        // rfind with position 0 tests only the start of the line. The file repeats the name for
        // each processor, so the first is enough.
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    long memoryKiB = 0;
    std::ifstream memory("/proc/meminfo");
    std::string key;
    // The first line holds the total: a word, then the number in KiB. If the file cannot be read,
    // memoryKiB stays 0.
    memory >> key >> memoryKiB;
    // The whole-number division rounds down: 16,303,412 KiB is reported as 15 GiB.
    return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
           std::to_string(memoryKiB / 1048576) + " GiB RAM";
}

}  // namespace bench
