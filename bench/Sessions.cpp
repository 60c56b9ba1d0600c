/*
 * Builds scripted sessions of keys and piped input for a program and for ed, runs them in a
 * pseudo-terminal and turns the timings into medians and ratios. The builders return a Scenario,
 * which runSession plays: it counts prompts in the output as it streams past, presses the next key
 * when a further prompt has come, and feeds standard input in between. measure runs the scenarios
 * in turns, round after round, checks the saved files and collects the results in Series;
 * measureOnce runs a single scenario. Sessions that save write to the same file name in the data
 * directory, so settle has to clear it before the next one starts.
 */
#include "Sessions.h"

#include "Data.h"
#include "Peak.h"
#include "PtySession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
// The base allowance of a session; runSession adds to it for every key in the scenario.
constexpr std::chrono::seconds sessionTimeout{120};
constexpr std::string_view savedName = "bench-new.txt";
constexpr const char* edPath = "/usr/bin/ed";

// Counts the occurrences of a few texts in a stream that comes in pieces.
class StreamCounter {
public:
    // patterns is declared before counts, so the texts have already been moved in when counts
    // takes its size from them.
    explicit StreamCounter(std::vector<std::string> texts) : patterns(std::move(texts)), counts(patterns.size())
    {
        for (const std::string& pattern : patterns)
            longest = std::max(longest, pattern.size());
    }

    // Searches the tail kept from earlier pieces together with the new piece, so a text split
    // between two pieces is still found. With "abc" as the longest text, the piece "xab" leaves
    // "ab" in carry; the piece "cab" then makes the window "abcab", where "abc" is found at 0.
    void feed(std::string_view piece)
    {
        window.assign(carry);
        window.append(piece);
        const char* const begin = window.data();
        const char* const end = begin + window.size();
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const std::string& pattern = patterns[i];
            // memmem: the output runs to 100 MiB and more, and most patterns
            // start with a letter that is on every line.
            for (const char* at = begin; at + pattern.size() <= end; ++at) {
                // The search resumes one byte after a match, not behind it, so overlapping
                // occurrences count separately.
                at = static_cast<const char*>(
                    ::memmem(at, static_cast<std::size_t>(end - at), pattern.data(), pattern.size()));
                if (at == nullptr)
                    break;
                // A match that ends within the carried bytes was counted with an earlier piece.
                // With carry "ab" and window "abcab", the text "ab" at 0 ends at 2 and is skipped,
                // while the one at 3 ends at 5 and counts. carry must therefore keep its old size
                // until all patterns are searched.
                if (static_cast<std::size_t>(at - begin) + pattern.size() > carry.size())
                    ++counts[i];  // it ends in the new piece: not counted before
            }
        }
        // One byte less than the longest text is enough: a longer tail could hold no unfinished
        // match that this one misses.
        const std::size_t keep = std::min(window.size(), longest - 1);
        carry.assign(window, window.size() - keep, keep);
    }

    [[nodiscard]] std::size_t count(std::size_t i) const { return counts[i]; }

private:
    std::vector<std::string> patterns;
    std::vector<std::size_t> counts;
    // Starts at 1 so that longest - 1 in feed cannot wrap below zero, even without patterns.
    std::size_t longest = 1;
    std::string carry;
    std::string window;
};

// A scenario's standard input, handed out piece by piece.
class Input {
public:
    explicit Input(const Scenario& scenario) : piece(scenario.inputBefore), after(scenario.inputAfter)
    {
        if (!scenario.inputFile.empty()) {
            file.open(scenario.inputFile, std::ios::binary);
            if (!file)
                throw std::runtime_error("cannot read " + scenario.inputFile.string());
        }
        refill();
    }

    // refill runs in the constructor and after every advance, so an empty remainder here means
    // that the text before, the file and the text after are all out.
    [[nodiscard]] bool done() const { return sent == piece.size(); }
    // The view points into piece, which advance may refill; take a new one after each advance.
    [[nodiscard]] std::string_view pending() const { return std::string_view(piece).substr(sent); }
    void advance(std::size_t count)
    {
        sent += count;
        refill();
    }

private:
    // Once a piece is out: the next one of the file, then the text after it.
    void refill()
    {
        // A loop, because the next source may be empty too: an empty file is closed on the first
        // pass and the text after it follows on the second. It ends with bytes to send or with
        // afterSent set.
        while (done() && (file.is_open() || !afterSent)) {
            piece.clear();
            sent = 0;
            if (file.is_open()) {
                piece.resize(chunkSize);
                file.read(piece.data(), static_cast<std::streamsize>(chunkSize));
                // The last read of a file is usually short, so piece is cut to what came. The read
                // after it yields nothing, and that closes the file.
                piece.resize(static_cast<std::size_t>(file.gcount()));
                if (piece.empty())
                    file.close();
            } else {
                piece = after;
                afterSent = true;
            }
        }
    }

    std::string piece;
    std::size_t sent = 0;
    std::ifstream file;
    std::string after;
    bool afterSent = false;
};

// True once the program has ended, without reaping it: PtySession does that.
bool hasEnded(pid_t pid)
{
    // With WNOHANG, waitid also returns 0 when the child is still running, and then leaves si_pid
    // at 0. Hence the zeroed struct and the comparison with pid.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// runSession looks for this text byte for byte in the output, so it has to match the program's
// message exactly.
std::string savedReport(std::size_t lines) { return "Totally " + std::to_string(lines) + " lines of code saved."; }

// Puts the directory in the same state before each session: no saved file that a later check could
// mistake for a new one, and earlier writes flushed so that they do not weigh on the next timing.
// It is no error if there is no file to remove.
void settle(const std::filesystem::path& dir)
{
    std::filesystem::remove(dir / savedName);
    ::sync();
}

void checkSaved(const std::filesystem::path& dir, const std::filesystem::path& loaded, bool keepsEmptyLines)
{
    const bool same = keepsEmptyLines ? sameContents(dir / loaded, dir / savedName)
                                      : sameNonEmptyLines(dir / loaded, dir / savedName);
    if (!same)
        throw std::runtime_error("the file saved is not " + loaded.string());
}

// A saved file that cannot be opened reads as an empty string, so it fails the comparison with any
// text that is not empty.
void checkSaved(const std::filesystem::path& dir, const std::string& text)
{
    std::ifstream file(dir / savedName, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (saved != text)
        throw std::runtime_error("the file saved does not hold the last replacement");
}

void progress(std::string_view kind, std::size_t lines, int round, const Result& r)
{
    std::fprintf(stderr,
                 "  %-8.*s %8zu lines  run %d: %8.3f s  cpu %7.3f s  peak %7.1f MiB  Q %6.3f s  output %llu bytes\n",
                 static_cast<int>(kind.size()), kind.data(), lines, round, r.seconds, r.cpuSeconds, r.peakMiB,
                 r.quitSeconds, static_cast<unsigned long long>(r.outputBytes));
}

// L, C, S, Q of a file: the program keeps its lines that are not empty.
Scenario listAndSaveFile(const std::string& program, const std::filesystem::path& dir, const std::string& name)
{
    // Line numbers start at 0: with 3 lines held, the output must show "Line[2] read:", "Total
    // number of lines:3" and the report for 3 lines.
    const std::size_t held = nonEmptyLineCount(dir / name);
    // The values fill Scenario by position, here and in the other builders; a field added in the
    // middle of that struct shifts them all. The spaces in the keys are key presses as well, and
    // each uses up one prompt.
    return {{program},
            "L C S Q",
            name + "\n" + std::string(savedName) + "\n",
            {},
            {},
            dir,
            {"Line[" + std::to_string(held - 1) + "] read:", "Total number of lines:" + std::to_string(held),
             savedReport(held), "[QUIT]:"},
            {}};
}

}  // namespace

Result runSession(const Scenario& scenario)
{
    // The two key prompts, then the expected texts: one pass over the output.
    std::vector<std::string> patterns{"Your choice is: ", "Press any key to continue."};
    // The two prompts stay at indexes 0 and 1, so expected text i is counted at 2 + i.
    patterns.insert(patterns.end(), scenario.expected.begin(), scenario.expected.end());
    StreamCounter counter(std::move(patterns));
    Result result;
    SessionOptions options;
    const ReportFile report;
    // The child is the peak tool, which gets the path of its report and then the scenario's own
    // command.
    options.command = {peakTool(), report.path.string()};
    options.command.insert(options.command.end(), scenario.command.begin(), scenario.command.end());
    options.workDirectory = scenario.workDirectory.string();
    // The callback holds references to result and counter. Both are declared before session and so
    // outlive it; keep that order.
    options.onOutput = [&](std::string_view piece) {
        result.outputBytes += piece.size();
        counter.feed(piece);
    };
    Input input(scenario);
    const std::string& name = scenario.command.front();

    const auto start = Clock::now();
    // A session of many commands has more time: the million replacements
    // take minutes.
    const auto deadline = start + sessionTimeout + scenario.keys.size() * std::chrono::microseconds(500);
    // Everything set in options has to be in place by now, as they are moved into the session
    // here.
    PtySession session(std::move(options));
    std::size_t keysPressed = 0;
    // Overwritten at every key, so after the loop it holds the time of the last one.
    auto quitPressed = start;
    auto nextCheck = start;
    while (keysPressed < scenario.keys.size() || !input.done()) {
        // Keys are matched to prompts by number: after 3 keys, the fourth waits until the two
        // counts add up to 4. The first test also keeps keysPressed within the string once all
        // keys are out.
        const bool prompted = keysPressed < scenario.keys.size() && counter.count(0) + counter.count(1) > keysPressed;
        if (prompted && session.terminalInKeyMode()) {
            quitPressed = Clock::now();
            result.keySeconds.push_back(std::chrono::duration<double>(quitPressed - start).count());
            session.type(std::string_view(&scenario.keys[keysPressed++], 1));
            continue;
        }
        // The clock is read on every pass, but the system call in hasEnded is made at most about
        // every 20 ms. Without this check, a program that died early would leave the loop waiting
        // for a prompt that cannot come.
        if (const auto now = Clock::now(); now > nextCheck) {
            nextCheck = now + std::chrono::milliseconds(20);
            if (now > deadline || hasEnded(session.pid()))
                throw std::runtime_error(name + " ended or stalled before key " + std::to_string(keysPressed + 1) +
                                         " and the end of its input; errors: " + session.errors());
        }
        // A prompted key waits only for the terminal to change mode, a matter
        // of microseconds; a busy loop here would take the CPU from the
        // program that is to change it.
        if (prompted)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        using std::chrono::milliseconds;
        // With a key due, the call must not wait, so that the terminal mode is tested again soon;
        // otherwise it may take up to 100 ms.
        input.advance(session.sendSome(input.pending(), prompted ? milliseconds(0) : milliseconds(100)));
        // Reached again on later passes while keys remain, so closeInput has to bear repeated
        // calls.
        if (input.done())
            session.closeInput();
    }
    const int status =
        session.waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const auto end = Clock::now();

    if (!exitedWith(status, 0))
        throw std::runtime_error(name + " did not exit with status 0; errors: " + session.errors());
    // Tests that each text occurred at least once; neither order nor number matters.
    for (std::size_t i = 0; i < scenario.expected.size(); ++i) {
        if (counter.count(2 + i) == 0)
            throw std::runtime_error(name + ": the output lacks \"" + scenario.expected[i] + "\"");
    }
    const OwnUsage usage = readUsage(report.path);
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.cpuSeconds = usage.userSeconds + usage.systemSeconds;
    // From KiB to MiB: 5120 becomes 5.0. quitSeconds below stays 0 for a session whose last key is
    // not Q, such as those of ed, which have no keys.
    result.peakMiB = usage.peakKiB / 1024.0;
    // steady_clock is the monotonic clock that bench-peak read.
    if (!scenario.keys.empty() && scenario.keys.back() == 'Q')
        result.quitSeconds = usage.endedAt - std::chrono::duration<double>(quitPressed.time_since_epoch()).count();
    return result;
}

Scenario listAndSave(const std::string& program, const std::filesystem::path& dir, std::size_t lines)
{
    return listAndSaveFile(program, dir, dataName(lines));
}

Scenario edListAndSave(const std::filesystem::path& dir, std::size_t lines)
{
    // ed prints the byte count of a file that it reads or writes, and ",n" prints each line after
    // its number and a tab. For 10000 lines the output must thus contain the size and "10000" with
    // a tab.
    const std::string size = std::to_string(std::filesystem::file_size(dir / dataName(lines)));
    return {{edPath},
            {},
            "e " + dataName(lines) + "\n,n\nw " + std::string(savedName) + "\nq\n",
            {},
            {},
            dir,
            {size + "\n", std::to_string(lines) + "\t"},
            {},
            true};
}

// With 1000 lines loaded and 200 new ones, total is 1200 and the prompt looked for is "[1199]:". S
// is not among the keys, so there is no saved file to check. The file of new lines must end in a
// newline, or the "." sent after it would join its last line.
Scenario addLines(const std::string& program, const std::filesystem::path& dir, std::size_t lines, bool insert)
{
    // Empty lines are left out of the load and passed over at the prompts.
    const std::size_t total = nonEmptyLineCount(dir / dataName(lines)) + nonEmptyLineCount(dir / newLinesName);
    std::string lastPrompt = "[";  // the prompt for the last line added
    lastPrompt += std::to_string(total - 1) + "]:";
    return {{program},
            insert ? "L I Q" : "L A Q",
            dataName(lines) + "\n" + (insert ? "0\n" : ""),
            dir / newLinesName,
            ".\n",
            dir,
            {"Total number of lines:" + std::to_string(total), lastPrompt, "[QUIT]:"},
            {}};
}

Scenario listAndSaveShort(const std::string& program, const std::filesystem::path& dir)
{
    return listAndSaveFile(program, dir, std::string(shortName));
}

Scenario edListAndSaveShort(const std::filesystem::path& dir)
{
    const std::string size = std::to_string(std::filesystem::file_size(dir / shortName));
    // Keeps the command, the directory and keepsEmptyLines; the input and the expected texts are
    // replaced for the short file.
    Scenario scenario = edListAndSave(dir, shortLineCount);
    scenario.inputBefore = "e " + std::string(shortName) + "\n,n\nw " + std::string(savedName) + "\nq\n";
    scenario.expected = {size + "\n", std::to_string(shortLineCount) + "\t"};
    return scenario;
}

Scenario replaceOneLine(const std::string& program, const std::filesystem::path& dir, std::size_t times)
{
    std::string keys = "A ";
    std::string input = "first line\n.\n";
    std::string last;
    for (std::size_t i = 0; i < times; ++i) {
        keys += "R ";
        last = "line " + std::to_string(i) + " replaced over the one before";
        input += "0\n" + last + "\n";
    }
    keys += "S Q";
    input += std::string(savedName) + "\n";
    return {{program}, keys, input, {}, {}, dir, {savedReport(1), "[QUIT]:"}, last + "\n"};
}

// Picks one figure out of every run by member pointer and sorts a copy, leaving the runs in round
// order, which pairedRatio depends on. No runs give zeros; 1, 2, 3 and 5 give the median 2.5.
Summary Series::of(double Result::*figure) const
{
    std::vector<double> values(runs.size());
    std::transform(runs.begin(), runs.end(), values.begin(), [figure](const Result& run) { return run.*figure; });
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

double pairedRatio(const Series& series, const Series& peer, double Result::*figure)
{
    const std::size_t n = std::min(series.runs.size(), peer.runs.size());
    if (n == 0)
        return 0;
    std::vector<double> ratios(n);
    for (std::size_t i = 0; i < n; ++i)
        ratios[i] = series.runs[i].*figure / (peer.runs[i].*figure);
    std::sort(ratios.begin(), ratios.end());
    return n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

Measured measure(const std::string& program, const std::filesystem::path& dir, const std::vector<std::size_t>& sizes,
                 int runs, std::size_t replacements)
{
    Measured measured;
    measured.replacements = replacements;
    // The additions go to the largest program of at most a million lines.
    measured.addedTo = sizes.front();
    // Relies on sizes being in ascending order, as the last match wins: 10000, 1000000 and
    // 10000000 give 1000000. If all are above a million, the first one stays.
    for (const std::size_t lines : sizes) {
        if (lines <= 1000000)
            measured.addedTo = lines;
    }
    struct Job {
        std::string_view kind;
        Scenario scenario;
        // Points into measured. Elements of a std::map stay where they are when others are
        // inserted, so the pointers taken while the jobs are built remain valid; a vector in its
        // place would break them.
        Series* series;
        std::size_t lines;
        std::filesystem::path loaded;  // what S must have written, if scenario.saved does not say
        int rounds;
        bool warmUp = true;
    };
    // With 8 runs asked for, ten million lines get 5 rounds; with 3 asked for, they get 3.
    const auto roundsFor = [runs](std::size_t lines) { return lines >= 10000000 ? std::min(runs, largeRuns) : runs; };
    std::vector<Job> jobs;
    for (const std::size_t lines : sizes) {
        jobs.push_back({"session", listAndSave(program, dir, lines), &measured.session[lines], lines, dataName(lines),
                        roundsFor(lines)});
        jobs.push_back(
            {"ed", edListAndSave(dir, lines), &measured.ed[lines], lines, dataName(lines), roundsFor(lines)});
    }
    const std::size_t added = measured.addedTo;
    // An empty loaded together with an empty scenario.saved means that no file is checked after
    // the session.
    jobs.push_back({"insert", addLines(program, dir, added, true), &measured.insert, added, {}, runs});
    jobs.push_back({"append", addLines(program, dir, added, false), &measured.append, added, {}, runs});
    jobs.push_back({"short", listAndSaveShort(program, dir), &measured.shortSession, shortLineCount, shortName, runs});
    jobs.push_back({"short-ed", edListAndSaveShort(dir), &measured.shortEd, shortLineCount, shortName, runs});
    // A million replacements take minutes through the terminal: one run.
    jobs.push_back({"replace", replaceOneLine(program, dir, replacements), &measured.replace, 1, {}, 1, false});

    // Makes runs + 1 passes, as round 0 is extra. The replace job has one round and no warm-up, so
    // it runs in round 1 alone.
    for (int round = 0; round <= runs; ++round) {
        for (const Job& job : jobs) {
            if (round > job.rounds || (round == 0 && !job.warmUp))
                continue;
            settle(dir);
            // The checks come after the timed session and so add nothing to its figures. A failed
            // one throws, which ends the whole measurement.
            const Result result = runSession(job.scenario);
            if (!job.scenario.saved.empty())
                checkSaved(dir, job.scenario.saved);
            else if (!job.loaded.empty())
                checkSaved(dir, job.loaded, job.scenario.keepsEmptyLines);
            progress(job.kind, job.lines, round, result);
            if (round > 0)  // round 0 is the warm-up
                job.series->runs.push_back(result);
        }
    }
    std::filesystem::remove(dir / savedName);
    return measured;
}

// What lines means depends on the kind: the size of the file to load, the number of replacements
// for "replace", and nothing for the two short kinds. There is no warm-up, and the saved file is
// removed without being compared; the tests inside runSession still apply.
Result measureOnce(const std::string& kind, const std::string& program, const std::filesystem::path& dir,
                   std::size_t lines)
{
    Scenario scenario;
    if (kind == "session")
        scenario = listAndSave(program, dir, lines);
    else if (kind == "ed")
        scenario = edListAndSave(dir, lines);
    else if (kind == "insert" || kind == "append")
        scenario = addLines(program, dir, lines, kind == "insert");
    else if (kind == "short")
        scenario = listAndSaveShort(program, dir);
    else if (kind == "short-ed")
        scenario = edListAndSaveShort(dir);
    else if (kind == "replace")
        scenario = replaceOneLine(program, dir, lines);
    else
        throw std::runtime_error("unknown kind " + kind);
    settle(dir);
    Result result = runSession(scenario);
    progress(kind, lines, 1, result);
    std::filesystem::remove(dir / savedName);
    return result;
}

}  // namespace bench
