// Whole sessions of the real program in a pseudo-terminal, and the one check
// of a session that must end through Q.
#pragma once

#include "DialogueCases.h"
#include "PtySession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace testsupport {

struct SessionResult {
    std::string output;
    std::string errors;
    int status = 0;
    bool terminalRestored = false;
};

// Sends input (from a thread of its own when it is more than a pipe holds,
// so that the program can read it while the keys are pressed), presses the
// keys one by one as the program asks for them, and waits for the end.
SessionResult runSession(std::string_view keys, std::string_view input, SessionOptions options = {},
                         bool endInput = false);

// A session that ended through Q: status 0, exactly this output, nothing on
// standard error, the terminal as it was.
void expectSession(const SessionResult& result, const std::string& expected);

inline void expectSession(std::string_view keys, std::string_view input, const std::string& expected,
                          SessionOptions options = {}, bool endInput = false)
{
    expectSession(runSession(keys, input, std::move(options), endInput), expected);
}

// Runs a table case in a fresh directory, with the names typed relative to
// it, and checks the output and the files afterwards.
void runInTerminal(const DialogueCase& entry, SessionOptions options = {});

}  // namespace testsupport
