// What a SIGKILL in the middle of a save in place leaves: trial after trial,
// the program loads a program file and saves it over a file written in
// place (one with a second hard link, or a symbolic link's target), and is
// killed at a random moment of the save. Each kill's outcome is counted by
// what the file holds (its old text complete, the new text complete, or
// neither: torn) and by the complete copies of the texts beside it, under
// the names that say which is which (.NAME.XXXXXXXX.old-text and
// .new-text): both, one of them, or none. A torn file without both copies,
// a copy that is not complete, or any other file left beside it is a
// failure, and the exit status is then 1.
//
// With --signal INT, QUIT, TERM or HUP the program is sent that signal
// instead, which it takes as a request to end: it must finish the save
// first, so that a torn file or a copy left beside it is then a failure too,
// and the rescue copy of its lines (interpreter-interface.hup) must hold the
// new text.
//
//   cmake --build build --target save-kills        (or: make save-kills)
//   build/bench/save-kills [PROGRAM] [--kills N] [--window copy|save]
//                          [--seed N] [--dir DIR] [--signal KILL|INT|QUIT|TERM|HUP]
//
// --kills: kills that came during the save, for each kind of file (default
// 200); kills that came once the save was over are not counted and are
// made up for. --window copy (the default) draws each kill's moment from
// the time that the new text takes to go over the file, from the moment its
// copies are named beside it to the end of the save, measured first; --window
// save draws it from the whole save, from the key S on. The texts are of
// 8 MiB (new) and 6 MiB (old), in DIR (by default a new directory below
// /tmp, which is removed). PROGRAM is the program built beside this tool
// unless named.
#include "PtySession.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds saveTimeout{30};
constexpr int calibrationRuns = 7;
constexpr std::string_view savedMessage = "lines of code saved.";

struct Options {
    std::string program = PtySession::binary();
    int kills = 200;
    bool wholeSave = false;
    std::uint32_t seed = std::random_device{}();
    fs::path dir;
    int signalNumber = SIGKILL;
    std::string signalName = "KILL";
};

constexpr std::string_view rescueName = "interpreter-interface.hup";

// Lines of 64 KiB of one letter, numbered: the two texts differ in every
// line and in length, so that any mix of them shows.
std::string text(char letter, std::size_t lines)
{
    std::string result;
    for (std::size_t i = 0; i < lines; ++i)
        result += std::to_string(i) + " " + std::string(std::size_t{64} * 1024, letter) + "\n";
    return result;
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    std::transform(fs::directory_iterator(dir), fs::directory_iterator(), std::back_inserter(names),
                   [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    std::sort(names.begin(), names.end());
    return names;
}

// One kind of file written in place, in its own directory: prog.txt, the
// name the save is given, and its second name or the file it leads to.
class Place {
public:
    Place(fs::path directory, bool symbolicLink)
        : dir(std::move(directory)), link(symbolicLink), file(dir / (link ? "real.txt" : "prog.txt"))
    {
        fs::create_directories(dir);
    }

    // The old text in the file, and nothing else beside it but the program
    // file that the session loads.
    void prepare(const std::string& oldText, const std::string& newText) const
    {
        for (const std::string& name : namesIn(dir))
            fs::remove(dir / name);
        writeText(dir / "new.txt", newText);
        writeText(file, oldText);
        if (link)
            fs::create_symlink("real.txt", dir / "prog.txt");
        else
            fs::create_hard_link(file, dir / "second.txt");
        ::sync();  // so that no write-back of these runs into the save
    }

    // The names that the save did not bring.
    [[nodiscard]] std::vector<std::string> others() const
    {
        const std::vector<std::string> all = namesIn(dir);
        std::vector<std::string> names;
        std::copy_if(all.begin(), all.end(), std::back_inserter(names), [this](const std::string& name) {
            return name != "new.txt" && name != "prog.txt" && name != (link ? "real.txt" : "second.txt");
        });
        return names;
    }

    [[nodiscard]] const fs::path& directory() const { return dir; }
    [[nodiscard]] const fs::path& target() const { return file; }
    [[nodiscard]] bool throughSymbolicLink() const { return link; }

private:
    fs::path dir;
    bool link;
    fs::path file;
};

// One save of new.txt over prog.txt. afterBegun runs once the moment has
// come: at the key S, or once something new is beside the file (the copies
// named for the copy over it). Whether the save was then still going, and
// whether the program printed that it had saved.
struct SaveRun {
    bool begun = false;
    bool saved = false;
    int status = 0;
};

SaveRun runSave(const Options& options, const Place& place, const std::function<void(PtySession&)>& afterBegun)
{
    SessionOptions sessionOptions;
    sessionOptions.workDirectory = place.directory().string();
    sessionOptions.command = {options.program};
    PtySession session(sessionOptions);
    session.send("new.txt\nprog.txt\n");
    session.pressKeys("L ");
    session.pressKey('S');
    SaveRun run;
    if (options.wholeSave) {
        run.begun = true;
    } else {
        const auto deadline = Clock::now() + saveTimeout;
        while (!(run.begun = !place.others().empty()) && Clock::now() < deadline &&
               !session.waitForOutput(savedMessage, 1, std::chrono::milliseconds(0))) {
        }
    }
    if (run.begun)
        afterBegun(session);
    session.sendSignal(options.signalNumber);
    run.status = session.waitForExit(std::chrono::milliseconds(saveTimeout));
    run.saved = session.output().find(savedMessage) != std::string::npos;
    return run;
}

// The outcome of one kill.
struct Outcome {
    std::string file;                 // "old", "new" or "torn"
    std::string copies;               // "both", "old", "new" or "none": the complete copies beside it
    std::vector<std::string> faults;  // what makes it a failure
};

Outcome judge(const Place& place, const std::string& oldText, const std::string& newText, int signalNumber)
{
    Outcome outcome;
    const std::string held = contentsOf(place.target());
    outcome.file = held == oldText ? "old" : held == newText ? "new" : "torn";
    int oldCopies = 0;
    int newCopies = 0;
    const std::string prefix = ".prog.txt.";
    const bool waitsForTheSave = signalNumber != SIGKILL;
    for (const std::string& name : place.others()) {
        if (waitsForTheSave && name == rescueName) {
            if (contentsOf(place.directory() / name) != newText)
                outcome.faults.emplace_back("the rescue copy does not hold the lines");
            continue;
        }
        const bool telling = name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 8 + 9;
        if (telling && name.ends_with(".old-text") && contentsOf(place.directory() / name) == oldText)
            ++oldCopies;
        else if (telling && name.ends_with(".new-text") && contentsOf(place.directory() / name) == newText)
            ++newCopies;
        else
            outcome.faults.push_back(name + " left (" + std::to_string(fs::file_size(place.directory() / name)) +
                                     " bytes), not a complete copy under a name that says which");
    }
    if (oldCopies > 1 || newCopies > 1)
        outcome.faults.emplace_back("more than one copy of a text");
    const char* const kept[2][2] = {{"none", "new"}, {"old", "both"}};
    outcome.copies = kept[oldCopies > 0 ? 1 : 0][newCopies > 0 ? 1 : 0];
    if (outcome.file == "torn" && outcome.copies != "both")
        outcome.faults.push_back("the file is torn (" + std::to_string(held.size()) +
                                 " bytes) and the copies of both texts are not there");
    if (waitsForTheSave && outcome.file == "torn")
        outcome.faults.emplace_back("torn by a signal that must wait for the save");
    if (waitsForTheSave && outcome.copies != "none")
        outcome.faults.emplace_back("a copy left by a signal that must wait for the save");
    return outcome;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Kills saves over one kind of file until options.kills came during the
// save; prints the counts. False when any kill left a failure.
bool measure(const Options& options, const Place& place)
{
    const std::string oldText = text('o', 96);
    const std::string newText = text('n', 128);
    const char* kind = place.throughSymbolicLink() ? "through a symbolic link" : "through a second hard link";

    // The window that the kills' moments are drawn from: the median time
    // from its start to the message that the save is over.
    std::vector<double> windows;
    for (int run = 0; run < calibrationRuns; ++run) {
        place.prepare(oldText, newText);
        Clock::time_point start;
        double window = 0;
        const SaveRun save = runSave(options, place, [&](PtySession& session) {
            start = Clock::now();
            if (!session.waitForOutput(savedMessage, 1, saveTimeout))
                throw std::runtime_error("a save did not end");
            window = milliseconds(Clock::now() - start);
        });
        fs::remove(place.directory() / rescueName);  // the lines, kept when a signal ended the program
        if (!save.begun || !save.saved || contentsOf(place.target()) != newText || !place.others().empty())
            throw std::runtime_error(std::string("a save ") + kind + " that nothing killed did not save the new text");
        windows.push_back(window);
    }
    std::sort(windows.begin(), windows.end());
    const double window = windows[windows.size() / 2];

    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> moment(0, window);
    std::map<std::string, std::map<std::string, int>> counts;
    int kills = 0;
    int tooLate = 0;
    int failures = 0;
    const int attempts = options.kills * 4;
    for (int attempt = 0; attempt < attempts && kills < options.kills; ++attempt) {
        place.prepare(oldText, newText);
        const double wait = moment(random);
        const SaveRun save = runSave(options, place, [wait](PtySession&) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
        });
        if (!killedBy(save.status, options.signalNumber))
            throw std::runtime_error("the program did not end by SIG" + options.signalName);
        if (!save.begun || save.saved) {
            ++tooLate;  // the save was over before the kill
            continue;
        }
        ++kills;
        const Outcome outcome = judge(place, oldText, newText, options.signalNumber);
        ++counts[outcome.file][outcome.copies];
        for (const std::string& fault : outcome.faults) {
            std::printf("  FAILURE at kill %d, %.3f ms into the %s: %s\n", kills, wait,
                        options.wholeSave ? "save" : "copy", fault.c_str());
        }
        failures += outcome.faults.empty() ? 0 : 1;
    }

    std::printf(
        "save in place %s: %d SIG%s during the %s (moments drawn from 0-%.1f ms after %s), "
        "%d more after the save was over\n",
        kind, kills, options.signalName.c_str(), options.wholeSave ? "save" : "copy over the file", window,
        options.wholeSave ? "the key S" : "the copies were named", tooLate);
    std::printf("  complete copies beside the file:  both  old text only  new text only  none\n");
    for (const auto& [file, label] :
         {std::pair{"old", "its old text"}, std::pair{"new", "the new text"}, std::pair{"torn", "neither (torn)"}}) {
        std::printf("  the file holds %-17s  %4d  %13d  %13d  %4d\n", label, counts[file]["both"], counts[file]["old"],
                    counts[file]["new"], counts[file]["none"]);
    }
    std::printf("  failures: %d\n", failures);
    if (kills < options.kills) {
        std::printf("  only %d of %d kills came during the save\n", kills, options.kills);
        return false;
    }
    return failures == 0;
}

const std::map<std::string, int> signalNumbers = {
    {"KILL", SIGKILL}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--kills" && valued)
            options.kills = std::stoi(argv[++i]);
        else if (argument == "--seed" && valued)
            options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        else if (argument == "--dir" && valued)
            options.dir = argv[++i];
        else if (argument == "--window" && valued &&
                 (std::string_view(argv[i + 1]) == "copy" || std::string_view(argv[i + 1]) == "save"))
            options.wholeSave = std::string_view(argv[++i]) == "save";
        else if (argument == "--signal" && valued && signalNumbers.contains(argv[i + 1])) {
            options.signalName = argv[++i];
            options.signalNumber = signalNumbers.at(options.signalName);
        } else if (argument.rfind("--", 0) != 0)
            options.program = fs::absolute(argument).string();
        else
            throw std::invalid_argument(
                "usage: save-kills [PROGRAM] [--kills N] [--window copy|save] [--seed N] "
                "[--dir DIR] [--signal KILL|INT|QUIT|TERM|HUP]");
    }
    if (options.kills < 1)
        throw std::invalid_argument("--kills must be above 0");
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        fs::path made;
        if (options.dir.empty()) {
            char name[] = "/tmp/ii-save-kills.XXXXXX";
            if (::mkdtemp(name) == nullptr)
                throw std::runtime_error("cannot make a directory below /tmp");
            made = options.dir = name;
        }
        std::printf("%s, seed %u\n", options.program.c_str(), options.seed);
        std::fflush(stdout);
        bool sound = true;
        for (const bool symbolicLink : {false, true}) {
            sound =
                measure(options, Place(options.dir / (symbolicLink ? "symbolic-link" : "hard-link"), symbolicLink)) &&
                sound;
            std::fflush(stdout);
        }
        if (!made.empty())
            fs::remove_all(made);
        return sound ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "save-kills: " << error.what() << "\n";
        return 2;
    }
}
