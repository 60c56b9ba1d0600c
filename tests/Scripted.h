// A whole session from a script: standard input sent at once, keys pressed
// one by one as the program asks for them, and the result.
#pragma once

#include "PtySession.h"

#include <gtest/gtest.h>
#include <string>

struct SessionResult {
    std::string output;
    std::string errors;
    int status = 0;
    bool terminalRestored = false;
};

inline SessionResult runSession(std::string_view keys, std::string_view input, SessionOptions options = {},
                                bool closeInputFirst = false)
{
    PtySession session(std::move(options));
    session.send(input);
    if (closeInputFirst)
        session.closeInput();
    session.pressKeys(keys);
    SessionResult result;
    result.status = session.waitForExit();
    result.output = session.output();
    result.errors = session.errors();
    result.terminalRestored = sameSettings(session.terminalSettings(), session.initialSettings());
    return result;
}

// Checks a session that must end through Q with exactly this output.
inline void expectSession(std::string_view keys, std::string_view input, const std::string& expected,
                          SessionOptions options = {}, bool closeInputFirst = false)
{
    const SessionResult result = runSession(keys, input, std::move(options), closeInputFirst);
    EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(result.terminalRestored);
}
