// Benchmark driver for interpreter-interface and GNU ed.
//
// It generates the program files itself (deterministic, code-like text of
// about 50 characters a line, no empty lines) and times whole sessions of the
// real binary: the program gets a pseudo-terminal as its controlling terminal
// and its keys there, each one only once it waits for it ("Your choice is: "
// or "Press any key to continue." written and the terminal out of canonical
// mode); file names and lines go to its standard input, a pipe; its standard
// output is another pipe that is drained all the time. GNU ed is run the same
// way (same terminal set-up, commands on a standard-input pipe, standard
// output drained through the same kind of pipe), on the same files.
//
// Each session is timed from fork to the reaped exit, so start-up, every key
// round trip and the final write-out are all inside. The peak resident memory
// is the child's ru_maxrss from wait4.
//
//   bench-driver generate DIR                 write the data files
//   bench-driver all --bin PROGRAM --data DIR --out DIR [--runs N]
//                [--shm] [--sizes 10000,100000,1000000]
//   bench-driver one KIND --bin PROGRAM --data DIR [--lines N]
//                KIND: session | ed | insert | append; one run, for profiling
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- data ---

constexpr std::uint64_t fileSeed = 20240501;
constexpr std::uint64_t newLinesSeed = 77;
constexpr std::size_t insertCount = 100000;

// splitmix64: fixed output on every platform, unlike the std distributions.
struct Rng {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <std::size_t N>
    const char* pick(const char* const (&words)[N])
    {
        return words[below(N)];
    }
};

const char* const nouns[] = {"count", "total",  "index", "buffer", "result", "value",  "offset", "length",
                             "node",  "item",   "limit", "sum",    "width",  "height", "name",   "key",
                             "entry", "cursor", "queue", "table",  "line",   "token",  "state",  "flag"};
const char* const verbs[] = {"compute", "update", "parse", "read",  "write", "insert", "remove", "find",
                             "print",   "check",  "load",  "store", "merge", "split",  "scale",  "apply"};
const char* const types[] = {"int", "long", "double", "string", "bool", "size_t", "auto", "char"};
const char* const ops[] = {"+", "-", "*", "/", "%", "<<", "&", "|"};
const char* const comparisons[] = {"<", "<=", ">", ">=", "==", "!="};

std::string identifier(Rng& rng)
{
    std::string name = rng.pick(nouns);
    if (rng.below(3) == 0) {
        std::string second = rng.pick(nouns);
        second[0] = static_cast<char>(second[0] - 'a' + 'A');
        name += second;
    }
    if (rng.below(2) == 0)
        name += std::to_string(rng.below(100));
    return name;
}

// One line of code-like text: indentation and a statement of about 50
// characters on average; never empty.
std::string codeLine(Rng& rng)
{
    std::string line(4 * rng.below(4), ' ');
    const std::string a = identifier(rng);
    const std::string b = identifier(rng);
    const std::string c = identifier(rng);
    const auto number = std::to_string(rng.below(1000));
    switch (rng.below(8)) {
    case 0:
        line += std::string(rng.pick(types)) + " " + a + " = " + b + " " + rng.pick(ops) + " " + number + ";";
        break;
    case 1:
        line += "if (" + a + " " + rng.pick(comparisons) + " " + b + ") { " + c + " = " + number + "; }";
        break;
    case 2:
        line += "for (int i = 0; i < " + a + "; ++i) " + b + "[i] += " + c + ";";
        break;
    case 3:
        line += a + " = " + rng.pick(verbs) + "(" + b + ", " + c + ", " + number + ");";
        break;
    case 4:
        line += "while (" + a + " " + rng.pick(comparisons) + " " + number + ") " + a + " = " + rng.pick(verbs) + "(" +
                b + ");";
        break;
    case 5:
        line += "return " + a + " " + rng.pick(ops) + " " + rng.pick(verbs) + "(" + b + ") " + rng.pick(ops) + " " + c +
                ";";
        break;
    case 6:
        line += "// " + std::string(rng.pick(verbs)) + " the " + a + " before " + b + " reaches " + c;
        break;
    default:
        line += std::string(rng.pick(types)) + " " + rng.pick(verbs) + "(" + rng.pick(types) + " " + a + ", " +
                rng.pick(types) + " " + b + ");";
        break;
    }
    return line;
}

std::string dataName(std::size_t lines) { return "lines-" + std::to_string(lines) + ".txt"; }

// The driver never holds a whole file: the child's ru_maxrss includes what
// the forked driver had resident before exec, so the driver stays small and
// everything large is streamed in chunks of this size.
constexpr std::size_t chunkSize = 1 << 16;

// Hands out the generated text chunk by chunk.
class CodeText {
public:
    CodeText(std::size_t lines, std::uint64_t seed) : rng{seed}, left(lines) {}
    // The next piece (about chunkSize bytes); empty at the end.
    const std::string& next()
    {
        piece.clear();
        while (left > 0 && piece.size() < chunkSize) {
            piece += codeLine(rng);
            piece += '\n';
            --left;
        }
        return piece;
    }

private:
    Rng rng;
    std::size_t left;
    std::string piece;
};

bool readExactly(std::ifstream& file, std::string& into, std::size_t size)
{
    into.resize(size);
    file.read(into.data(), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(file.gcount()) == size;
}

// Rewrites the file only when its contents differ, so that a repeated run
// leaves no fresh dirty pages for the disk to write out during measurements.
void generateFile(const std::string& path, std::size_t lines, std::uint64_t seed)
{
    {
        std::ifstream existing(path, std::ios::binary);
        if (existing) {
            CodeText text(lines, seed);
            std::string held;
            bool same = true;
            for (const std::string* piece = &text.next(); same && !piece->empty(); piece = &text.next())
                same = readExactly(existing, held, piece->size()) && held == *piece;
            if (same && existing.peek() == std::char_traits<char>::eof())
                return;
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    CodeText text(lines, seed);
    for (const std::string* piece = &text.next(); !piece->empty(); piece = &text.next())
        file.write(piece->data(), static_cast<std::streamsize>(piece->size()));
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

// ------------------------------------------------------------- session ---

using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Scenario {
    std::vector<std::string> argv;
    std::string keys;  // one key per key prompt, in order
    // Standard input, written as the program takes it: the text before, a
    // file (if named) and the text after.
    std::string inputBefore;
    std::string inputFile;
    std::string inputAfter;
    std::string workDirectory;
    std::vector<std::string> expected;  // texts the output must contain
};

struct Result {
    double seconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    long peakKilobytes = 0;
    std::uint64_t outputBytes = 0;
};

// Counts the occurrences of a few texts in a stream read in chunks.
class StreamCounter {
public:
    explicit StreamCounter(std::vector<std::string> texts) : patterns(std::move(texts)), counts(patterns.size())
    {
        for (const auto& p : patterns)
            longest = std::max(longest, p.size());
    }
    void feed(const char* data, std::size_t size)
    {
        window.assign(carry);
        window.append(data, size);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const std::string& p = patterns[i];
            const char* start = window.data();
            const char* end = window.data() + window.size();
            for (const char* at = start; at + p.size() <= end;) {
                const void* found = ::memmem(at, static_cast<std::size_t>(end - at), p.data(), p.size());
                if (found == nullptr)
                    break;
                const auto offset = static_cast<std::size_t>(static_cast<const char*>(found) - start);
                if (offset + p.size() > carry.size())
                    ++counts[i];
                at = static_cast<const char*>(found) + 1;
            }
        }
        const std::size_t keep = std::min(window.size(), longest - 1);
        carry.assign(window, window.size() - keep, keep);
    }
    [[nodiscard]] std::size_t count(std::size_t i) const { return counts[i]; }

private:
    std::vector<std::string> patterns;
    std::vector<std::size_t> counts;
    std::size_t longest = 1;
    std::string carry;
    std::string window;
};

double toSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Result runSession(const Scenario& scenario, std::chrono::seconds timeout = std::chrono::seconds(300))
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0, "posix_openpt");
    check(::grantpt(master) == 0 && ::unlockpt(master) == 0, "grantpt");
    const std::string slaveName = ::ptsname(master);
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave >= 0, "open slave");
    winsize size{24, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
    int in[2];
    int out[2];
    int err[2];
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
    std::vector<char*> argv;
    for (const auto& arg : scenario.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    StreamCounter counter({"Your choice is: ", "Press any key to continue."});
    StreamCounter expectations(scenario.expected);
    std::string errors;

    const auto start = Clock::now();
    const pid_t child = ::fork();
    check(child >= 0, "fork");
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(slaveName.c_str(), O_RDWR);  // the controlling terminal
        if (terminal < 0)
            ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (terminal > STDERR_FILENO)
            ::close(terminal);
        ::signal(SIGPIPE, SIG_DFL);
        if (!scenario.workDirectory.empty() && ::chdir(scenario.workDirectory.c_str()) != 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    int stdinFd = in[1];
    int stdoutFd = out[0];
    int stderrFd = err[0];
    ::fcntl(stdinFd, F_SETFL, O_NONBLOCK);
    // What is still to go to standard input: pending, then the rest of the
    // file, then the text after it.
    std::string pending = scenario.inputBefore;
    std::size_t pendingSent = 0;
    std::ifstream inputFile;
    if (!scenario.inputFile.empty()) {
        inputFile.open(scenario.inputFile, std::ios::binary);
        if (!inputFile)
            throw std::runtime_error("cannot read " + scenario.inputFile);
    }
    bool afterSent = false;
    auto refill = [&] {
        while (pendingSent == pending.size()) {
            pending.clear();
            pendingSent = 0;
            if (inputFile.is_open()) {
                pending.resize(chunkSize);
                inputFile.read(pending.data(), static_cast<std::streamsize>(chunkSize));
                pending.resize(static_cast<std::size_t>(inputFile.gcount()));
                if (pending.empty())
                    inputFile.close();
            } else if (!afterSent) {
                pending = scenario.inputAfter;
                afterSent = true;
            } else {
                return false;
            }
        }
        return true;
    };
    if (!refill()) {
        ::close(stdinFd);
        stdinFd = -1;
    }
    std::size_t keysSent = 0;
    Result result;
    static char buffer[1 << 16];
    const auto deadline = start + timeout;

    while (stdoutFd >= 0 || stderrFd >= 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            throw std::runtime_error("session timed out: " + scenario.argv[0]);
        }
        // A key goes in once its prompt is out and the terminal is in key mode.
        bool keyDue = false;
        if (keysSent < scenario.keys.size() && counter.count(0) + counter.count(1) > keysSent) {
            termios now{};
            ::tcgetattr(slave, &now);
            if ((now.c_lflag & ICANON) == 0) {
                const char key = scenario.keys[keysSent++];
                check(::write(master, &key, 1) == 1, "write key");
                continue;
            }
            keyDue = true;
        }
        pollfd fds[4] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}, {stdinFd, POLLOUT, 0}, {master, POLLIN, 0}};
        // Waiting for key mode is a matter of microseconds: look again soon.
        const timespec shortWait{0, 20000};
        const timespec longWait{0, 100000000};
        const int ready = ::ppoll(fds, 4, keyDue ? &shortWait : &longWait, nullptr);
        if (ready < 0 && errno != EINTR)
            check(false, "poll");
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(stdoutFd, buffer, sizeof buffer);
            if (got > 0) {
                result.outputBytes += static_cast<std::uint64_t>(got);
                counter.feed(buffer, static_cast<std::size_t>(got));
                expectations.feed(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(stdoutFd);
                stdoutFd = -1;
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t got = ::read(stderrFd, buffer, sizeof buffer);
            if (got > 0) {
                errors.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(stderrFd);
                stderrFd = -1;
            }
        }
        if (fds[2].revents != 0) {
            const ssize_t sent = ::write(stdinFd, pending.data() + pendingSent, pending.size() - pendingSent);
            if (sent > 0)
                pendingSent += static_cast<std::size_t>(sent);
            if ((sent < 0 && errno != EAGAIN && errno != EINTR) || !refill()) {
                ::close(stdinFd);
                stdinFd = -1;
            }
        }
        if (fds[3].revents & POLLIN) {
            const ssize_t ignored = ::read(master, buffer, sizeof buffer);
            (void)ignored;
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = Clock::now();
    if (stdinFd >= 0)
        ::close(stdinFd);
    ::close(master);
    ::close(slave);

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(scenario.argv[0] + " did not exit with status 0; errors: " + errors);
    if (keysSent != scenario.keys.size())
        throw std::runtime_error(scenario.argv[0] + " ended before all keys were pressed");
    for (std::size_t i = 0; i < scenario.expected.size(); ++i) {
        if (expectations.count(i) == 0)
            throw std::runtime_error(scenario.argv[0] + ": output lacks \"" + scenario.expected[i] + "\"");
    }
    result.seconds = std::chrono::duration<double>(end - start).count();
    result.userSeconds = toSeconds(usage.ru_utime);
    result.systemSeconds = toSeconds(usage.ru_stime);
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

// ---------------------------------------------------------- scenarios ---

constexpr const char* newFile = "bench-new.txt";
constexpr const char* newLinesName = "new-lines.txt";

std::string absolute(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        throw std::runtime_error("no such path: " + path);
    std::string full = resolved;
    std::free(resolved);
    return full;
}

std::uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    check(::stat(path.c_str(), &st) == 0, "stat " + path);
    return static_cast<std::uint64_t>(st.st_size);
}

std::string savedReport(std::size_t lines) { return "Totally " + std::to_string(lines) + " lines of code saved."; }

Scenario sessionScenario(const std::string& program, const std::string& dir, std::size_t lines)
{
    return {{program},
            "L C S Q",
            dataName(lines) + "\n" + newFile + "\n",
            "",
            "",
            dir,
            {"Line[" + std::to_string(lines - 1) + "] read:", "Total number of lines:" + std::to_string(lines),
             savedReport(lines), "[QUIT]:"}};
}

Scenario edScenario(const std::string& dir, std::size_t lines, std::uint64_t bytes)
{
    const std::string size = std::to_string(bytes);
    return {{"/usr/bin/ed"},
            "",
            "e " + dataName(lines) + "\n,n\nw " + newFile + "\nq\n",
            "",
            "",
            dir,
            {size + "\n", std::to_string(lines) + "\t"}};
}

// L the file, then I before line 0 (or A) with the new lines and ".", Q.
Scenario editScenario(const std::string& program, const std::string& dir, std::size_t lines, bool insert)
{
    const std::size_t total = lines + insertCount;
    return {{program},
            insert ? "L I Q" : "L A Q",
            dataName(lines) + "\n" + (insert ? "0\n" : ""),
            dir + "/" + newLinesName,
            ".\n",
            dir,
            {"Total number of lines:" + std::to_string(total), "[" + std::to_string(total - 1) + "]:", "[QUIT]:"}};
}

// The file written must be the file read.
void checkSaved(const std::string& dir, std::size_t lines)
{
    std::ifstream a(dir + "/" + dataName(lines), std::ios::binary);
    std::ifstream b(dir + "/" + newFile, std::ios::binary);
    if (!a || !b)
        throw std::runtime_error(std::string("no saved file ") + newFile);
    std::string x(chunkSize, '\0');
    std::string y(chunkSize, '\0');
    for (;;) {
        a.read(x.data(), chunkSize);
        b.read(y.data(), chunkSize);
        const auto got = static_cast<std::size_t>(a.gcount());
        if (got != static_cast<std::size_t>(b.gcount()) || x.compare(0, got, y, 0, got) != 0)
            throw std::runtime_error("the saved file differs from " + dataName(lines));
        if (got < chunkSize)
            return;
    }
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string chunk(chunkSize, '\0');
    while (in.read(chunk.data(), chunkSize) || in.gcount() > 0)
        out.write(chunk.data(), in.gcount());
    if (!in.eof() || !out.flush())
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

void removeNewFile(const std::string& dir) { ::unlink((dir + "/" + newFile).c_str()); }

// --------------------------------------------------------- statistics ---

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<Result> runs;
    double medianSeconds() const
    {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(r.seconds);
        return median(v);
    }
    double minSeconds() const
    {
        double m = 1e300;
        for (const auto& r : runs)
            m = std::min(m, r.seconds);
        return m;
    }
    double maxSeconds() const
    {
        double m = 0;
        for (const auto& r : runs)
            m = std::max(m, r.seconds);
        return m;
    }
    double medianCpu() const
    {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(r.userSeconds + r.systemSeconds);
        return median(v);
    }
    double medianPeakMiB() const
    {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back(static_cast<double>(r.peakKilobytes) / 1024.0);
        return median(v);
    }
    std::uint64_t outputBytes() const { return runs.empty() ? 0 : runs.back().outputBytes; }
};

// ------------------------------------------------------------- modes ---

struct Options {
    std::string program;
    std::string dataDir;
    std::string outDir;
    int runs = 5;
    bool shm = false;
    std::vector<std::size_t> sizes{10000, 100000, 1000000};
    std::size_t lines = 1000000;
};

void generate(const std::string& dir, const std::vector<std::size_t>& sizes)
{
    ::mkdir(dir.c_str(), 0777);
    for (const std::size_t n : sizes)
        generateFile(dir + "/" + dataName(n), n, fileSeed);
    generateFile(dir + "/" + newLinesName, insertCount, newLinesSeed);
    ::sync();
}

// Runs before each measured session: the disk is quiet and no file is left
// from the session before.
void settle(const std::string& dir)
{
    removeNewFile(dir);
    ::sync();
}

struct Measured {
    std::map<std::size_t, Series> session;
    std::map<std::size_t, Series> ed;
    Series insert;
    Series append;
};

void progress(const char* what, std::size_t lines, int run, const Result& r)
{
    std::fprintf(stderr, "  %-7s %8zu lines  run %d: %8.3f s  cpu %7.3f s  peak %7.1f MiB  output %" PRIu64 " bytes\n",
                 what, lines, run, r.seconds, r.userSeconds + r.systemSeconds,
                 static_cast<double>(r.peakKilobytes) / 1024.0, r.outputBytes);
}

// Every scenario once as a warm-up, then runs rounds; within a round the
// scenarios alternate, so that a slow spell of the machine hits all of them.
Measured measure(const Options& options, const std::string& dir)
{
    Measured m;
    const std::size_t largest = options.sizes.back();
    struct Job {
        const char* name;
        Scenario scenario;
        Series* series;
        std::size_t lines;
        bool checksSave;
    };
    std::vector<Job> jobs;
    for (const std::size_t n : options.sizes) {
        jobs.push_back({"session", sessionScenario(options.program, dir, n), &m.session[n], n, true});
        jobs.push_back({"ed", edScenario(dir, n, fileSize(dir + "/" + dataName(n))), &m.ed[n], n, true});
    }
    jobs.push_back({"insert", editScenario(options.program, dir, largest, true), &m.insert, largest, false});
    jobs.push_back({"append", editScenario(options.program, dir, largest, false), &m.append, largest, false});

    for (int round = 0; round <= options.runs; ++round) {
        for (Job& job : jobs) {
            settle(dir);
            const Result r = runSession(job.scenario);
            if (job.checksSave)
                checkSaved(dir, job.lines);
            progress(job.name, job.lines, round, r);
            if (round > 0)  // round 0 is the warm-up
                job.series->runs.push_back(r);
        }
    }
    removeNewFile(dir);
    return m;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

struct Targets {
    double sessionRatio;
    double memoryRatio;
    double insertRatio;
    double growth;
};

// The Markdown table of one set of measurements, and the verdicts.
std::string report(const Options& options, const Measured& m, const std::string& dir, const std::string& where,
                   Targets& t)
{
    std::ostringstream md;
    const std::size_t largest = options.sizes.back();
    md << "Data on " << where << "; medians of " << options.runs << " runs after a warm-up.\n\n";
    md << "| session | lines | file MiB | median s | min–max s | CPU s | peak RSS MiB | output MiB | ed median s | "
          "ed peak RSS MiB | ratio to ed |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::size_t n : options.sizes) {
        const Series& s = m.session.at(n);
        const Series& e = m.ed.at(n);
        const double mib = static_cast<double>(fileSize(dir + "/" + dataName(n))) / 1048576.0;
        md << "| L, C, S, Q | " << n << " | " << fixed(mib, 1) << " | " << fixed(s.medianSeconds(), 3) << " | "
           << fixed(s.minSeconds(), 3) << "–" << fixed(s.maxSeconds(), 3) << " | " << fixed(s.medianCpu(), 3) << " | "
           << fixed(s.medianPeakMiB(), 1) << " | " << fixed(static_cast<double>(s.outputBytes()) / 1048576.0, 1)
           << " | " << fixed(e.medianSeconds(), 3) << " | " << fixed(e.medianPeakMiB(), 1) << " | "
           << fixed(s.medianSeconds() / e.medianSeconds(), 2) << " |\n";
    }
    const double fileMiB = static_cast<double>(fileSize(dir + "/" + dataName(largest))) / 1048576.0;
    for (const auto& [name, series] :
         {std::pair<const char*, const Series*>{"L, I before 0 with 100,000 lines, Q", &m.insert},
          {"L, A with 100,000 lines, Q", &m.append}}) {
        md << "| " << name << " | " << largest << " | " << fixed(fileMiB, 1) << " | "
           << fixed(series->medianSeconds(), 3) << " | " << fixed(series->minSeconds(), 3) << "–"
           << fixed(series->maxSeconds(), 3) << " | " << fixed(series->medianCpu(), 3) << " | "
           << fixed(series->medianPeakMiB(), 1) << " | "
           << fixed(static_cast<double>(series->outputBytes()) / 1048576.0, 1) << " | | | |\n";
    }
    md << "\n";
    md << "ed's output at " << largest
       << " lines: " << fixed(static_cast<double>(m.ed.at(largest).outputBytes()) / 1048576.0, 1) << " MiB.\n\n";

    const std::size_t tenth = largest / 10;
    t.sessionRatio = m.session.at(largest).medianSeconds() / m.ed.at(largest).medianSeconds();
    t.memoryRatio = m.session.at(largest).medianPeakMiB() / fileMiB;
    t.insertRatio = m.insert.medianSeconds() / m.append.medianSeconds();
    t.growth =
        m.session.count(tenth) != 0 ? m.session.at(largest).medianSeconds() / m.session.at(tenth).medianSeconds() : 0;
    const double edGrowth =
        m.ed.count(tenth) != 0 ? m.ed.at(largest).medianSeconds() / m.ed.at(tenth).medianSeconds() : 0;
    auto verdict = [](bool met) { return met ? "met" : "**missed**"; };
    md << "| target at " << largest << " lines | limit | measured | |\n|---|---:|---:|---|\n";
    md << "| session time / ed's time | ≤ 0.5 | " << fixed(t.sessionRatio, 2) << " | " << verdict(t.sessionRatio <= 0.5)
       << " |\n";
    md << "| peak memory / file size | ≤ 2.0 | " << fixed(t.memoryRatio, 2) << " | " << verdict(t.memoryRatio <= 2.0)
       << " |\n";
    md << "| insert before line 0 / append | ≤ 1.5 | " << fixed(t.insertRatio, 2) << " | "
       << verdict(t.insertRatio <= 1.5) << " |\n";
    if (t.growth > 0)
        md << "| session growth " << tenth << " → " << largest << " lines | ≤ 11 | " << fixed(t.growth, 2)
           << " (ed: " << fixed(edGrowth, 2) << ") | " << verdict(t.growth <= 11) << " |\n";
    else
        md << "| session growth | ≤ 11 | n/a (no size of a tenth of " << largest << " measured) | |\n";
    return md.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string plotData(const Options& options, const Measured& m)
{
    std::ostringstream dat;
    dat << "# lines  interpreter-interface_median_s  ed_median_s\n";
    for (const std::size_t n : options.sizes)
        dat << n << " " << fixed(m.session.at(n).medianSeconds(), 4) << " " << fixed(m.ed.at(n).medianSeconds(), 4)
            << "\n";
    return dat.str();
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
    long memKb = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    meminfo >> key >> memKb;
    return cpu + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " +
           std::to_string(memKb / 1048576) + " GiB RAM";
}

int runAll(const Options& options)
{
    ::mkdir(options.outDir.c_str(), 0777);
    generate(options.dataDir, options.sizes);
    const std::string disk = absolute(options.dataDir);
    std::fprintf(stderr, "measuring with the data in %s\n", disk.c_str());
    const Measured onDisk = measure(options, disk);

    std::ostringstream md;
    md << "Run of " << today() << " on " << machine() << ".\n\n";
    Targets diskTargets{};
    md << report(options, onDisk, disk, "the disk (bench/data/), as the figures to report", diskTargets);
    writeFile(options.outDir + "/session.dat", plotData(options, onDisk));

    if (options.shm) {
        char scratch[] = "/dev/shm/ii-bench.XXXXXX";
        if (::mkdtemp(scratch) == nullptr) {
            std::fprintf(stderr, "no /dev/shm: the run in memory is left out\n");
        } else {
            const std::string mem = scratch;
            try {
                for (const std::size_t n : options.sizes)
                    copyFile(disk + "/" + dataName(n), mem + "/" + dataName(n));
                copyFile(disk + "/" + newLinesName, mem + "/" + newLinesName);
                std::fprintf(stderr, "measuring with the data in %s (tmpfs: fsync costs nothing)\n", mem.c_str());
                const Measured inMemory = measure(options, mem);
                Targets memTargets{};
                md << "\nThe same in memory (tmpfs, /dev/shm), where the fsync of S costs nothing:\n\n";
                md << report(options, inMemory, mem, "tmpfs (/dev/shm)", memTargets);
                writeFile(options.outDir + "/session-shm.dat", plotData(options, inMemory));
            } catch (...) {
                std::system(("rm -rf '" + mem + "'").c_str());
                throw;
            }
            std::system(("rm -rf '" + mem + "'").c_str());
        }
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    md << "\nPeak RSS is the child's ru_maxrss; it includes the forked driver before exec, whose own peak was "
       << fixed(static_cast<double>(self.ru_maxrss) / 1024.0, 1) << " MiB.\n";
    writeFile(options.outDir + "/table.md", md.str());
    std::fputs(md.str().c_str(), stdout);
    return 0;
}

int runOne(const std::string& kind, const Options& options)
{
    generate(options.dataDir, {options.lines});
    const std::string dir = absolute(options.dataDir);
    const std::size_t n = options.lines;
    Scenario scenario;
    if (kind == "session")
        scenario = sessionScenario(options.program, dir, n);
    else if (kind == "ed")
        scenario = edScenario(dir, n, fileSize(dir + "/" + dataName(n)));
    else if (kind == "insert" || kind == "append")
        scenario = editScenario(options.program, dir, n, kind == "insert");
    else
        throw std::runtime_error("unknown kind " + kind);
    settle(dir);
    const Result r = runSession(scenario);
    progress(kind.c_str(), n, 1, r);
    removeNewFile(dir);
    return 0;
}

std::vector<std::size_t> parseSizes(const std::string& text)
{
    std::vector<std::size_t> sizes;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        sizes.push_back(std::stoul(item));
    std::sort(sizes.begin(), sizes.end());
    if (sizes.empty())
        throw std::runtime_error("no sizes");
    return sizes;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 2)
            throw std::runtime_error("usage: bench-driver generate DIR | all ... | one KIND ...");
        const std::string mode = argv[1];
        Options options;
        std::string kind;
        int first = 2;
        if (mode == "generate") {
            if (argc < 3)
                throw std::runtime_error("generate needs a directory");
            generate(argv[2], options.sizes);
            return 0;
        }
        if (mode == "one") {
            if (argc < 3)
                throw std::runtime_error("one needs a kind");
            kind = argv[2];
            first = 3;
        }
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
            else if (arg == "--lines")
                options.lines = std::stoul(value());
            else if (arg == "--shm")
                options.shm = true;
            else
                throw std::runtime_error("unknown option " + arg);
        }
        if (options.program.empty() || options.dataDir.empty())
            throw std::runtime_error("--bin and --data are needed");
        options.program = absolute(options.program);
        ::signal(SIGPIPE, SIG_IGN);
        if (mode == "all") {
            if (options.outDir.empty())
                throw std::runtime_error("--out is needed");
            if (options.runs < 1)
                throw std::runtime_error("--runs must be at least 1");
            return runAll(options);
        }
        if (mode == "one")
            return runOne(kind, options);
        throw std::runtime_error("unknown mode " + mode);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-driver: %s\n", error.what());
        return 1;
    }
}
