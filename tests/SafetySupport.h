// What the file safety and memory tests share: a directory every user may
// enter, sessions described command by command with the exact output they
// must give, limits set on the running program as a shell's `ulimit` would
// have set them, and the fault injection library.
#pragma once

#include "Dialogue.h"
#include "Scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace safety {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

inline const std::string cannotWrite = "\nCannot write this file!\n\n";
inline const std::string cannotRead = "\nCannot read this file!\n";

inline std::string saved(std::size_t count) { return "Totally " + std::to_string(count) + " lines of code saved.\n\n"; }

// What a save of lines puts in the file.
inline std::string fileOf(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Two users with no other rights, for the cases where permissions and the
// kernel's rules on links must hold the program back.
constexpr uid_t userA = 65534;
constexpr uid_t userB = 65533;

inline bool runningAsRoot() { return ::geteuid() == 0; }

// True when the program can be run as user; else why not.
inline bool canRunAs(uid_t user, std::string& why)
{
    if (!runningAsRoot()) {
        why = "only root can run the program as another user";
        return false;
    }
    if (!userCanRunProgram(user)) {
        why = "user " + std::to_string(user) + " cannot run " + PtySession::binary();
        return false;
    }
    return true;
}

// A fresh directory below /tmp that every user may enter, removed
// afterwards with all it holds.
class Sandbox {
public:
    Sandbox()
    {
        std::string pattern = "/tmp/interpreter-safety-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        root = pattern;
        ::chmod(root.c_str(), 0755);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox()
    {
        std::error_code ignored;
        // Directories a test closed must be open to be emptied.
        for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    }

    [[nodiscard]] std::string path(std::string_view name = "") const
    {
        return name.empty() ? root : root + "/" + std::string(name);
    }

    void write(std::string_view name, const std::string& content, mode_t mode = 0644,
               std::optional<uid_t> owner = {}) const
    {
        {
            std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
            file << content;
            if (!file.good())
                throw std::runtime_error("cannot write " + path(name));
        }
        settle(name, mode, owner);
    }

    void makeDirectory(std::string_view name, mode_t mode = 0755, std::optional<uid_t> owner = {}) const
    {
        if (::mkdir(path(name).c_str(), 0700) != 0)
            throw std::runtime_error("mkdir " + path(name) + ": " + std::strerror(errno));
        settle(name, mode, owner);
    }

    [[nodiscard]] std::string read(std::string_view name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    [[nodiscard]] struct stat status(std::string_view name) const
    {
        struct stat result {};
        if (::lstat(path(name).c_str(), &result) != 0)
            result.st_mode = 0;  // no such file: neither regular nor a link
        return result;
    }

    // The names in the directory (or one below it), hidden ones included,
    // sorted: a temporary file left behind shows.
    [[nodiscard]] std::vector<std::string> entries(std::string_view below = "") const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(path(below), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    void settle(std::string_view name, mode_t mode, std::optional<uid_t> owner) const
    {
        if (owner && ::lchown(path(name).c_str(), *owner, *owner) != 0)
            throw std::runtime_error("chown " + path(name) + ": " + std::strerror(errno));
        if (::chmod(path(name).c_str(), mode) != 0)
            throw std::runtime_error("chmod " + path(name) + ": " + std::strerror(errno));
    }

    std::string root;
};

// A session command by command: the keys, what standard input holds and
// the exact output, keeping track of the lines the program holds.
class Steps {
public:
    // A with these lines typed, then the terminator.
    Steps& append(const Lines& lines)
    {
        std::string typed;
        for (const std::string& line : lines)
            typed += line + "\n";
        return appendTyped(typed + ".\n", lines);
    }

    // A with typed as the input (terminator included), of which only added
    // become lines.
    Steps& appendTyped(const std::string& typed, const Lines& added)
    {
        input += typed;
        keys += "A ";
        expected += dialogue::append(program, added);
        program.insert(program.end(), added.begin(), added.end());
        return *this;
    }

    Steps& save(std::string_view name) { return saveAnswered(name, saved(program.size())); }
    Steps& saveFails(std::string_view name, std::string_view message) { return saveAnswered(name, message); }

    Steps& load(std::string_view name, const Lines& lines)
    {
        loadAnswered(name, echoes(lines));
        program = lines;
        return *this;
    }

    // L that echoes the lines read before it fails with message; the
    // program stays.
    Steps& loadFails(std::string_view name, std::string_view message, const Lines& echoed = {})
    {
        return loadAnswered(name, echoes(echoed) + std::string(message));
    }

    Steps& display()
    {
        keys += "C ";
        expected += dialogue::display(program);
        return *this;
    }

    // R of line number with typed as the input, after which line holds
    // newText.
    Steps& replaceTyped(std::size_t line, const std::string& typed, const std::string& newText)
    {
        input += std::to_string(line) + "\n" + typed;
        keys += "R ";
        program.at(line) = newText;
        expected += dialogue::choose('R', "[REPLACE]:") + "Which lines do you want to replace ?\n" +
                    "Enter new contents into line " + std::to_string(line) + "\n" + dialogue::listing(program) +
                    dialogue::trailer("[REPLACE ONE LINE]");
        return *this;
    }

    // I before line number with typed as the input (terminator included),
    // of which only added become lines.
    Steps& insertTyped(std::size_t line, const std::string& typed, const Lines& added)
    {
        input += std::to_string(line) + "\n" + typed;
        keys += "I ";
        program.insert(program.begin() + static_cast<std::ptrdiff_t>(line), added.begin(), added.end());
        expected += dialogue::choose('I', "[INSERT LINES]:") + dialogue::insertQuestion + "\n" + dialogue::insertIntro +
                    dialogue::prompts(line, added.size() + 1) + dialogue::listing(program) +
                    dialogue::trailer("[INSERT LINES]");
        return *this;
    }

    [[nodiscard]] const Lines& lines() const { return program; }
    [[nodiscard]] const std::string& keysPressed() const { return keys; }
    [[nodiscard]] const std::string& inputText() const { return input; }
    [[nodiscard]] const std::string& output() const { return expected; }

    // Runs the session to Q and checks all of it; the result for more
    // checks. started, when given, sees the program first, at its menu.
    SessionResult run(SessionOptions options, const std::function<bool(PtySession&)>& started = {}) const
    {
        PtySession session(std::move(options));
        if (started && !started(session))
            ADD_FAILURE() << "the program could not be prepared";
        // Input larger than a pipe holds is taken only as the commands run.
        std::string sendFailure;
        std::thread writer([&session, &sendFailure, this] {
            try {
                session.send(input);
            } catch (const std::exception& error) {
                sendFailure = error.what();
            }
        });
        try {
            session.pressKeys(keys + "Q");
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        SessionResult result;
        result.status = session.waitForExit();
        writer.join();
        EXPECT_EQ(sendFailure, "");
        result.output = session.output();
        result.errors = session.errors();
        result.terminalRestored = sameSettings(session.terminalSettings(), session.initialSettings());
        EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
        EXPECT_TRUE(result.output == expected + dialogue::quit())
            << "output differs; it ends with:\n"
            << result.output.substr(result.output.size() > 2000 ? result.output.size() - 2000 : 0);
        EXPECT_TRUE(result.terminalRestored);
        return result;
    }

private:
    static std::string echoes(const Lines& lines)
    {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += "Line[" + std::to_string(i) + "] read:" + lines[i] + "\n";
        return text;
    }

    Steps& saveAnswered(std::string_view name, std::string_view result)
    {
        input += std::string(name) + "\n";
        keys += "S ";
        expected += dialogue::choose('S', "[SAVE]:") + dialogue::savePrompt + std::string(result) +
                    dialogue::trailer("[SAVE CODE INTO A FILE]");
        return *this;
    }

    Steps& loadAnswered(std::string_view name, std::string_view result)
    {
        input += std::string(name) + "\n";
        keys += "L ";
        expected += dialogue::choose('L', "[LOAD PROGRAM]:") + dialogue::loadPrompt + std::string(result) +
                    dialogue::trailer("[LOAD PROGRAM]");
        return *this;
    }

    std::string keys;
    std::string input;
    std::string expected;
    Lines program;
};

// Sets a limit on the running program, as `ulimit` in the shell that
// started it would have; unlike SessionOptions::fileSizeLimit, the program's
// signal dispositions stay its own.
inline bool limitProgram(pid_t pid, int resource, rlim_t bytes)
{
    const rlimit limit{bytes, bytes};
    return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0;
}

// The address space the program takes now, in bytes.
inline std::size_t addressSpaceOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Starts session's program with its address space limited to what it takes
// once started plus extra bytes, as `ulimit -v` would.
inline bool limitMemoryOnceStarted(PtySession& session, std::size_t extra)
{
    if (!session.waitForOutput("Your choice is: "))
        return false;
    const std::size_t now = addressSpaceOf(session.pid());
    return now != 0 && limitProgram(session.pid(), RLIMIT_AS, now + extra);
}

// Sanitizers keep the address space for themselves; a limit on it is then
// not the program's.
constexpr bool addressSpaceIsTheProgramsOwn()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Environment entries that load the fault injection library with settings
// (NAME=value).
inline std::vector<std::string> faultEnvironment(std::vector<std::string> settings, const std::string& marker = "")
{
    settings.push_back(std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY);
    if (!marker.empty())
        settings.push_back("FAULT_LOADED=" + marker);
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    settings.push_back(std::string("ASAN_OPTIONS=") +
                       (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
                       "verify_asan_link_order=0");
    return settings;
}

// True when the library takes effect in the program (not in a statically
// linked one).
inline bool faultInjectionWorks()
{
    const Sandbox box;
    const std::string marker = box.path("loaded");
    runSession("Q", "", SessionOptions{.environment = faultEnvironment({}, marker)});
    return ::access(marker.c_str(), F_OK) == 0;
}

}  // namespace safety
