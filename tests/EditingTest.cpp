// Standard input on the terminal: lines typed one by one, each only once its
// prompt is on the screen, as a person types them, and the terminal's
// end-of-input key (Ctrl-D) ending an entry while later reads still wait for
// new lines. The editing commands' tables are in tests/DialogueCases.cpp.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace dialogue;

namespace {

SessionOptions stdinOnTerminal()
{
    SessionOptions options;
    options.stdinIsTerminal = true;
    return options;
}

class EditTerminal : public ::testing::Test {
protected:
    PtySession session{stdinOnTerminal()};
    std::string expected;
    const std::string endOfInput = std::string(1, static_cast<char>(session.initialSettings().c_cc[VEOF]));

    // Waits until everything expected so far is written, the prompt last,
    // then types text.
    void typeAfter(const std::string& more, std::string_view text)
    {
        expected += more;
        ASSERT_TRUE(session.waitForOutput(expected)) << "output so far:\n" << session.output();
        session.type(text);
    }

    void expectEnd(const std::string& rest)
    {
        expected += rest;
        testsupport::SessionResult result;
        result.status = session.waitForExit();
        result.output = session.output();
        result.errors = session.errors();
        result.terminalRestored = sameSettings(session.terminalSettings(), session.initialSettings());
        testsupport::expectSession(result, expected);
    }
};

TEST_F(EditTerminal, AppendAndInsertAsTyped)
{
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[0]:"), "a\n"));
    // The empty line gets no prompt of its own; c is line 1.
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", "\nc\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKey(' ');
    expected += cat(listing({"a", "c"}), trailer(rowFor('A').label));
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('I'), insertQuestion), "1\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat("\n", insertIntro, "[1]:"), "b\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKeys(" C Q");
    expectEnd(cat(listing({"a", "b", "c"}), trailer(rowFor('I').label), display({"a", "b", "c"}), quit()));
}

// Ctrl-D ends the entry of A and of I like ".", keeping the lines typed; it
// is no end of input for good: the commands after it read new lines.
TEST_F(EditTerminal, EndOfInputKeyEndsEntryAndLaterLinesAreRead)
{
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[0]:"), "a\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", endOfInput));
    session.pressKey(' ');
    expected += cat(listing({"a"}), trailer(rowFor('A').label));
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('I'), insertQuestion), "0\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat("\n", insertIntro, "[0]:"), "top\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", endOfInput));
    session.pressKey(' ');
    expected += cat(listing({"top", "a"}), trailer(rowFor('I').label));
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(cat(choose('A'), appendIntro, "[2]:"), "second\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[3]:", ".\n"));
    session.pressKeys(" C Q");
    expectEnd(
        cat(listing({"top", "a", "second"}), trailer(rowFor('A').label), display({"top", "a", "second"}), quit()));
}

}  // namespace
