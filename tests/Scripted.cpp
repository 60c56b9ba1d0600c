#include "Scripted.h"

#include <exception>
#include <thread>

namespace testsupport {

SessionResult runSession(std::string_view keys, std::string_view input, SessionOptions options, bool endInput)
{
    constexpr std::size_t pipeHolds = std::size_t{32} * 1024;
    PtySession session(std::move(options));
    std::thread writer;
    std::string writeFailure;
    if (input.size() <= pipeHolds) {
        session.send(input);
        if (endInput)
            session.closeInput();
    } else {
        writer = std::thread([&session, input, endInput, &writeFailure] {
            try {
                session.send(input);
                if (endInput)
                    session.closeInput();
            } catch (const std::exception& error) {
                writeFailure = error.what();
            }
        });
    }
    SessionResult result;
    try {
        session.pressKeys(keys);
    } catch (...) {
        session.waitForExit(std::chrono::milliseconds(0));  // kills the program, so that the writer ends
        if (writer.joinable())
            writer.join();
        throw;
    }
    result.status = session.waitForExit(std::chrono::seconds(60));
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(writeFailure, "") << "standard input could not be written whole";
    result.output = session.output();
    result.errors = session.errors();
    result.terminalRestored = sameSettings(session.terminalSettings(), session.initialSettings());
    return result;
}

void expectSession(const SessionResult& result, const std::string& expected)
{
    EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
    expectSameText(result.output, expected);
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(result.terminalRestored) << "the terminal settings were not put back";
}

void runInTerminal(const DialogueCase& entry, SessionOptions options)
{
    const TempDirectory directory;
    writeFiles(directory.path(), entry.before, "");
    options.workDirectory = directory.path().string();
    expectSession(runSession(entry.keys, expandNames(entry.input, ""), std::move(options), entry.endInput),
                  entry.expected);
    EXPECT_EQ(filesIn(directory.path()), filesAfter(entry, ""));
}

}  // namespace testsupport
