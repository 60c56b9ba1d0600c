// Whole sessions of the real program in a pseudo-terminal, and the one check
// of a session that must end through Q.
#pragma once

#include "Dialogue.h"
#include "DialogueCases.h"
#include "PtySession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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

// Sends input (from a thread of its own when it is more than a pipe holds,
// so that the program can read it while the keys are pressed), presses the
// keys one by one as the program asks for them, and waits for the end.
SessionResult runSession(std::string_view keys, std::string_view input, SessionOptions options = {},
                         bool endInput = false, const Prepare& prepare = {});

// A session that ended through Q: status 0, exactly this output, nothing on
// standard error, the terminal as it was.
void expectSession(const SessionResult& result, const std::string& expected);

inline void expectSession(std::string_view keys, std::string_view input, const std::string& expected,
                          SessionOptions options = {}, bool endInput = false)
{
    expectSession(runSession(keys, input, std::move(options), endInput), expected);
}

// The session the script describes, ended by Q, checked as above.
inline void expectSession(dialogue::Script script, SessionOptions options = {}, const Prepare& prepare = {})
{
    script.quit();
    expectSession(runSession(script.keys, script.input, std::move(options), false, prepare), script.expected);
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

// Runs a table case in a fresh directory, with the names typed relative to
// it, and checks the output and the files afterwards.
void runInTerminal(const DialogueCase& entry, SessionOptions options = {});

}  // namespace testsupport
