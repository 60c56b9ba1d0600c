/*
 * Runs the program through whole sessions in a pseudo-terminal and gathers how each one ends.
 * runSession feeds standard input and presses the keys, then passes the session to finish, which
 * fills the SessionResult that expectSession judges. runInTerminal follows the same path for one
 * table case in a fresh directory. The other helpers wait for key mode and build the environment
 * that preloads the fault injection library.
 */
#include "Scripted.h"

#include <cstdlib>
#include <exception>
#include <thread>
#include <unistd.h>

namespace testsupport {

SessionResult runSession(const SessionInput& input, SessionOptions options, const Prepare& prepare)
{
    // A text of up to 32768 bytes is sent from this thread before any key is pressed; one byte
    // more and the writer thread takes over.
    constexpr std::size_t pipeHolds = std::size_t{32} * 1024;
    PtySession session(std::move(options));
    if (prepare && !prepare(session))
        ADD_FAILURE() << "the program could not be prepared";
    const auto sendAll = [&session, &input] {
        session.send(input.text);
        if (input.endInput)
            session.closeInput();
    };
    std::thread writer;
    std::string writeFailure;
    if (input.text.size() <= pipeHolds) {
        sendAll();
    } else {
        // An exception that left the thread's function would terminate the whole test program, so
        // it is kept as text. That text is read only after the join, which is why it needs no
        // lock.
        writer = std::thread([&sendAll, &writeFailure] {
            try {
                sendAll();
            } catch (const std::exception& error) {
                writeFailure = error.what();
            }
        });
    }
    try {
        session.pressKeys(input.keys);
    } catch (...) {
        session.waitForExit(std::chrono::milliseconds(0));  // kills the program, so that the writer ends
        // Destroying a thread that is still joinable terminates the process, so the join must come
        // before the exception goes on.
        if (writer.joinable())
            writer.join();
        throw;
    }
    SessionResult result = finish(session, std::chrono::seconds(60));
    if (writer.joinable())
        writer.join();
    EXPECT_EQ(writeFailure, "") << "standard input could not be written whole";
    return result;
}

SessionResult finish(PtySession& session, std::chrono::milliseconds timeout)
{
    SessionResult result;
    // The wait comes first, so that the output and terminal settings read below are those the
    // program left at its end.
    result.status = session.waitForExit(timeout);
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

termios keyModeOf(const termios& initial)
{
    termios keyMode = initial;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // A read returns as soon as one byte is there, with no timer.
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    return keyMode;
}

bool waitForKeyMode(PtySession& session)
{
    const auto deadline = PtySession::Clock::now() + PtySession::defaultTimeout;
    // The awaited text is not one the program is expected to print, so the call serves as a pause
    // of up to 5 ms between two looks at the terminal.
    while (!session.terminalInKeyMode() && PtySession::Clock::now() < deadline)
        session.waitForOutput("\x01never", 1, std::chrono::milliseconds(5));
    return session.terminalInKeyMode();
}

std::vector<std::string> faultEnvironment(std::vector<std::string> settings, const std::string& marker)
{
    settings.push_back(std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY);
    if (!marker.empty())
        settings.push_back("FAULT_LOADED=" + marker);
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    settings.push_back(std::string("ASAN_OPTIONS=") +
                       (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
                       "verify_asan_link_order=0");
    return settings;
}

bool faultInjectionWorks()
{
    const TempDirectory directory;
    const std::string marker = (directory / "loaded").string();
    runSession({.keys = "Q"}, SessionOptions{.environment = faultEnvironment({}, marker)});
    // The marker file alone decides, not how the session ended; it must be looked for before the
    // directory is removed on return.
    return ::access(marker.c_str(), F_OK) == 0;
}

void runInTerminal(const DialogueCase& entry, SessionOptions options)
{
    const TempDirectory directory;
    writeFiles(directory.path(), entry.before, "");
    options.workDirectory = directory.path().string();
    const std::string input = expandNames(entry.input, "");
    expectSession(runSession({.keys = entry.keys, .text = input, .endInput = entry.endInput}, std::move(options)),
                  entry.expected);
    EXPECT_EQ(filesIn(directory.path()), filesAfter(entry, ""));
}

}  // namespace testsupport
