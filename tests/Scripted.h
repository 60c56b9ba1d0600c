// Whole sessions of the real program in a pseudo-terminal, and the one check
// of a session that must end through Q.
#pragma once

#include "Dialogue.h"
#include "DialogueCases.h"
#include "PtySession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct SessionResult {
    std::string output;
    std::string errors;
    int status = 0;
    bool terminalRestored = false;
};

// What is done to the program once it runs, before any input is sent or
// key pressed (a limit set on it, say); false when that failed.
using Prepare = std::function<bool(PtySession&)>;

// What a session is given: the keys, pressed one by one as the program asks
// for them, and the text on standard input.
struct SessionInput {
    std::string_view keys;
    std::string_view text;
    // Standard input is closed once the text is written, so that the program
    // meets its end; else it stays open until the program has ended.
    bool endInput = false;
};

// Sends the text (from a thread of its own when it is more than a pipe
// holds, so that the program can read it while the keys are pressed),
// presses the keys one by one as the program asks for them, and waits for
// the end.
SessionResult runSession(const SessionInput& input, SessionOptions options = {}, const Prepare& prepare = {});

// Waits for the program to end and takes what it left: its status, its
// output and whether the terminal is as it was.
SessionResult finish(PtySession& session, std::chrono::milliseconds timeout = PtySession::defaultTimeout);

// A session that ended through Q: status 0, exactly this output, nothing on
// standard error, the terminal as it was.
void expectSession(const SessionResult& result, const std::string& expected);

// The session the script describes, ended by Q, checked as above.
inline void expectSession(dialogue::Script script, SessionOptions options = {}, const Prepare& prepare = {})
{
    script.quit();
    expectSession(runSession({.keys = script.keys, .text = script.input}, std::move(options), prepare),
                  script.expected);
}

// The settings the program's key mode makes of the user's: no line editing
// and no echo, one byte at a time, all else as it was.
termios keyModeOf(const termios& initial);

// True once the terminal is in key mode, false when it is not in time; the
// caller asserts on it, so that a test stops where the wait failed. For
// sessions whose output cannot be watched for the key prompts.
[[nodiscard]] bool waitForKeyMode(PtySession& session);

// Environment entries (NAME=value) that load the fault injection library
// into the program with these settings; marker names a file the library
// makes when it is loaded. A program built with the sanitizers still starts
// with the library loaded ahead of their runtime.
std::vector<std::string> faultEnvironment(std::vector<std::string> settings, const std::string& marker = "");

// True when the fault injection library takes effect in the program (it
// cannot in a statically linked one).
bool faultInjectionWorks();

// Tests that watch or limit the running program through what Linux alone
// has (prlimit on another process, /proc/PID) begin with
//     if (!onLinux) GTEST_SKIP() << needsLinux;
// so that elsewhere they are skipped, saying why.
#ifdef __linux__
inline constexpr bool onLinux = true;
#else
inline constexpr bool onLinux = false;
#endif
inline constexpr std::string_view needsLinux = "this test watches the program through prlimit or /proc/PID (Linux)";

// Runs a table case in a fresh directory, with the names typed relative to
// it, and checks the output and the files afterwards.
void runInTerminal(const DialogueCase& entry, SessionOptions options = {});

}  // namespace testsupport
