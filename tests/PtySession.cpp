/*
 * Runs a program on a fresh pseudo-terminal, with pipes for the streams not on a terminal, and
 * drives it from the other ends. The constructor opens everything, forks, and lets the child
 * arrange its descriptors, limits and user before the exec; with a process group of its own, a
 * shell-like process stays between test and program. From then on pump does the reading: it moves
 * bytes from the pipes and the terminal's master into the collected text, a sink or the emulated
 * screen. Methods that wait call it in short steps until their condition or deadline is met, and
 * key presses depend on the prompts counted there. waitForExit reaps the child once and records
 * the status, after which the destructor has only descriptors to close.
 */
#include "PtySession.h"

#include "Dialogue.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <vterm.h>

namespace {

// The message takes errno as it stands at the throw, so no call that may change errno can come
// between the failing one and this; sendSome saves errno for that reason.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A pipe or terminal may take only part of a write: of 10 bytes with 4 taken, the remaining 6 go
// round again. On a blocking descriptor this waits while the other end is full; an error other
// than EINTR throws.
void writeAllTo(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        check(written > 0, "write");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Matches do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The part must not be empty,
// since the search would then find the same place again without end.
int countOccurrences(const std::string& text, std::string_view part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The order matters: setgroups and setgid need the privileges that setuid gives up. Dropping the
// supplementary groups keeps root's groups from granting access, and the group id is the same
// number as the user id.
bool becomeUser(uid_t user)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(user)) == 0 && ::setuid(user) == 0;
}

// True when user may execute the file at path (forks to ask as that user).
bool userCanExecute(uid_t user, const std::string& path)
{
    // The identity change cannot be undone, so a child makes it and answers through its exit code.
    // access() checks the real user id, which setuid changes too when called by root. _exit keeps
    // the child from running the test's exit handlers or flushing its buffers a second time.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(becomeUser(user) && ::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && exitedWith(status, 0);
}

// A copy of the program in a directory of its own below /tmp that every
// user may enter, for users who cannot reach the binary where it was built
// (a checkout under /root). Removed when the tests end.
class ReachableCopy {
public:
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    ~ReachableCopy() { remove(); }

    // The copy of the binary at source; empty when none could be made.
    static std::string of(const std::string& source)
    {
        // One copy lives for the whole test process and serves each later call with the same
        // source. The static's destructor removes it at normal exit; forked children leave through
        // _exit or exec and so do not.
        static ReachableCopy made;
        if (made.source != source)
            made.make(source);
        return made.copy;
    }

private:
    ReachableCopy() = default;

    void remove()
    {
        // The file goes before the directory, because rmdir takes only an empty one. Clearing both
        // names afterwards turns a repeated call into a no-op.
        if (!copy.empty())
            ::unlink(copy.c_str());
        if (!directory.empty())
            ::rmdir(directory.c_str());
        copy.clear();
        directory.clear();
    }

    void make(const std::string& from)
    {
        remove();
        // Recorded before anything can fail, so a failed attempt is remembered too: the next call
        // with this source returns the empty name without trying again.
        source = from;
        // mkdtemp overwrites the six X in place, so it needs a writable string. It creates the
        // directory with mode 0700, which is why the chmod to 0755 follows.
        std::string pattern = "/tmp/interpreter-program-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        directory = pattern;
        const std::string target = directory + "/interpreter-interface";
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        // Closing first brings a failed flush into the stream's state before it is tested, and a
        // file still open for writing could not be executed.
        out.close();
        if (!in || !out || ::chmod(directory.c_str(), 0755) != 0 || ::chmod(target.c_str(), 0755) != 0) {
            ::unlink(target.c_str());
            return;
        }
        // Set only after every step has succeeded, so a non-empty name means a complete,
        // executable file. After a failure the directory's name stays recorded, and remove()
        // deletes it later.
        copy = target;
    }

    std::string source;
    std::string directory;
    std::string copy;
};

// The program as user runs it: the binary itself, else its reachable copy.
std::string programFor(const std::optional<uid_t>& user)
{
    std::string program = PtySession::binary();
    // Only root can change user, so in other cases there is no other user to ask about and the
    // binary itself is used.
    if (!user || ::geteuid() != 0 || userCanExecute(*user, program))
        return program;
    std::string copy = ReachableCopy::of(program);
    return copy.empty() ? program : copy;
}

// In the forked child: exec the program, or report why not and die.
[[noreturn]] void execProgram(const SessionOptions& options, const std::string& program)
{
    // Exit code 126 stands for a failed preparation and 127 for a failed exec. The directory is
    // entered before the user changes, so with the rights of the test.
    if (!options.workDirectory.empty() && ::chdir(options.workDirectory.c_str()) != 0)
        ::_exit(126);
    // A program ended by a signal that dumps core (SIGQUIT, SIGABRT, …)
    // leaves no core file among the files a test looks at.
    rlimit noCore{};
    ::getrlimit(RLIMIT_CORE, &noCore);
    // Only the soft limit drops; the hard one stays as it was.
    noCore.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &noCore);
    // An ignored signal stays ignored across the exec, so in the program a write past the limit
    // returns EFBIG.
    if (options.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // putenv keeps the pointer instead of copying the text. The strings belong to options, which
    // outlives this use because the function never returns.
    for (const std::string& entry : options.environment)
        ::putenv(const_cast<char*>(entry.c_str()));
    if (options.runAsUser && !becomeUser(*options.runAsUser))
        ::_exit(126);
    if (options.extraDescriptors > 0) {
        // With 1000 extra descriptors the limit becomes at least 1064: they take 3 to 1002, which
        // leaves 1003 to 1063 for the program to open.
        const auto needed = static_cast<rlim_t>(options.extraDescriptors) + 64;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < needed) {
            limit.rlim_cur = needed;
            // Raising the hard limit takes privileges, which a changed user no longer has, so it
            // is kept wherever it already suffices.
            limit.rlim_max = std::max(limit.rlim_max, needed);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(126);
        }
        // Every descriptor above standard error, those closed by the exec
        // included, is open in the program.
        const int null = ::open("/dev/null", O_RDONLY);
        // For 100 extra descriptors this fills 3 to 102. dup2 replaces what was open there, and
        // its duplicates do not carry the close-on-exec flag, so they survive the exec.
        for (int fd = STDERR_FILENO + 1; fd < STDERR_FILENO + 1 + options.extraDescriptors; ++fd) {
            if (fd != null && ::dup2(null, fd) < 0)
                ::_exit(126);
        }
    }
    if (!options.command.empty()) {
        // The additional element stays null and ends the list, as execv requires.
        std::vector<char*> argv(options.command.size() + 1, nullptr);
        std::transform(options.command.begin(), options.command.end(), argv.begin(),
                       [](const std::string& argument) { return const_cast<char*>(argument.c_str()); });
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// Below a parent in the same session, in a group of its own that holds the
// terminal, then mirrors how the program ended.
// With parentActsAsShell: takes the terminal back whenever the program
// stops, and obeys the test's f (fg) and b (bg) until the program ends.
int actAsShell(pid_t program, int terminal, int control)
{
    // Once the program's group holds the terminal, this process is in the background, where
    // tcsetpgrp would raise SIGTTOU and stop it. With the signal blocked the call goes through.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    for (;;) {
        int status = 0;
        // WNOHANG leaves the loop free to watch for orders as well, and WUNTRACED makes a stop
        // visible. Continuing is not asked for, so a change that is not a stop means the program
        // has ended.
        const pid_t changed = ::waitpid(program, &status, WNOHANG | WUNTRACED);
        if (changed == program && !WIFSTOPPED(status))
            return status;
        if (changed == program)
            ::tcsetpgrp(terminal, ::getpgrp());
        // The 5 ms timeout is also the loop's pause between looks at the program. poll ignores a
        // negative descriptor, so this still paces the loop after control has been closed.
        pollfd command{control, POLLIN, 0};
        if (::poll(&command, 1, 5) != 1)
            continue;
        // A read of nothing means the test has closed its end. Orders are over then, but the
        // program is still waited for.
        char order = 0;
        if (::read(control, &order, 1) != 1) {
            ::close(control);
            control = -1;
            continue;
        }
        // The terminal changes hands before SIGCONT: a program continued first could touch the
        // terminal from the background and stop again. The program's pid is also its group's id,
        // since it called setpgid(0, 0). Other bytes than f just continue it where it is.
        if (order == 'f')
            ::tcsetpgrp(terminal, program);
        ::kill(-program, SIGCONT);
    }
}

[[noreturn]] void runInOwnGroup(const SessionOptions& options, const std::string& programPath, int terminal,
                                int pidPipe, int control)
{
    // The caller leads the session and stays in its own group, while the child moves to a group
    // whose id is its pid.
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(pidPipe);
        ::setpgid(0, 0);
        // The new group starts in the background, so taking the terminal would stop the child
        // unless SIGTTOU is blocked. It is unblocked again because the program would inherit the
        // mask through the exec.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        // The child does this itself before the exec, so the program cannot run a single
        // instruction before its group holds the terminal. Otherwise the leader's group keeps it.
        if (!options.startInBackground)
            ::tcsetpgrp(terminal, ::getpgrp());
        ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        // A number from 0 to 2 would be one of the standard streams and has to stay open.
        if (terminal > STDERR_FILENO)
            ::close(terminal);
        if (control >= 0)
            ::close(control);
        execProgram(options, programPath);
    }
    // Acting as a shell needs this descriptor for tcsetpgrp; without that role it is of no use
    // here.
    if (terminal > STDERR_FILENO && control < 0)
        ::close(terminal);
    // The session leader outlives a hang-up, as a shell may: the program,
    // which leads no session, gets no SIGHUP and finds its terminal gone.
    ::signal(SIGHUP, SIG_IGN);
    // The constructor is blocked reading this pid, which it needs for signals and for /proc.
    const ssize_t ignored = ::write(pidPipe, &program, sizeof program);
    (void)ignored;
    ::close(pidPipe);
    int status = 0;
    if (control >= 0)
        status = actAsShell(program, terminal, control);
    else
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
    // Dying by the same signal gives the test the wait status it would see from the program
    // directly: after SIGTERM, killedBy(status, SIGTERM) holds. The default action is restored
    // first because SIGHUP is ignored here.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

}  // namespace

std::string PtySession::binary()
{
    // An empty variable counts as unset. The name in the last return is a macro, fixed when the
    // tests are compiled.
    if (const char* chosen = std::getenv("INTERPRETER_BINARY"); chosen != nullptr && *chosen != '\0')
        return chosen;
    return INTERPRETER_BINARY;
}

PtySession::PtySession(SessionOptions options) : outputSink(std::move(options.onOutput))
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
    // keeps this end out of programs that are executed.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0, "posix_openpt");
    // The slave cannot be opened until it has been granted and unlocked.
    check(::grantpt(master) == 0 && ::unlockpt(master) == 0, "grantpt");
    // ptsname returns a static buffer that the call for a second terminal overwrites, hence the
    // copy.
    const std::string slaveName = ::ptsname(master);
    // While this end is open, reading the master does not fail with EIO when the program has
    // closed its own.
    slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave >= 0, "open slave");
    winsize size{options.rows, options.columns, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
    check(::tcgetattr(slave, &startSettings) == 0, "tcgetattr");
    if (options.addedLocalModes != 0) {
        startSettings.c_lflag |= options.addedLocalModes;
        // tcsetattr succeeds even if it could apply only some of the changes, so the settings are
        // read back and startSettings holds what is really in force.
        check(::tcsetattr(slave, TCSANOW, &startSettings) == 0 && ::tcgetattr(slave, &startSettings) == 0, "tcsetattr");
    }
    std::string lineSlaveName;
    if (options.terminal == TerminalSetup::linesAtAnotherTerminal) {
        lineMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(lineMaster >= 0, "posix_openpt");
        check(::grantpt(lineMaster) == 0 && ::unlockpt(lineMaster) == 0, "grantpt");
        lineSlaveName = ::ptsname(lineMaster);
        lineSlave = ::open(lineSlaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(lineSlave >= 0, "open slave");
        ::ioctl(lineMaster, TIOCSWINSZ, &size);
    }

    int in[2];
    int out[2];
    int err[2];
    int pidPipe[2];
    // The value -1 marks the pipe as absent; the closes below and poll in actAsShell rely on it.
    int control[2] = {-1, -1};
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
              ::pipe2(pidPipe, O_CLOEXEC) == 0,
          "pipe");
    if (options.parentActsAsShell)
        check(::pipe2(control, O_CLOEXEC) == 0, "pipe");
    const TerminalSetup setup = options.terminal;
    // With outputShown, for instance, this is true, standard input is the pipe and standard output
    // the terminal. With linesAtAnotherTerminal both flags below are false, and standard input is
    // replaced separately in the child.
    const bool controlling = setup != TerminalSetup::notControlling && setup != TerminalSetup::none;
    const bool stdinOnTerminal = setup == TerminalSetup::linesTyped || setup == TerminalSetup::linesTypedOutputShown ||
                                 setup == TerminalSetup::notControlling;
    const bool stdoutOnTerminal = setup == TerminalSetup::outputShown || setup == TerminalSetup::linesTypedOutputShown;
    if (stdoutOnTerminal || options.outputTeed) {
        display = std::make_unique<Screen>(size.ws_row, size.ws_col);
        // Answers written to the master reach the program as terminal input, just as a real
        // terminal's would.
        display->answerTo(master);
    }
    // Tells pump which bytes are standard output. When teed, the pipe's bytes are collected and
    // also shown, and the master's are only shown; with a display but no tee, the master's bytes
    // are collected.
    outputOnScreen = options.outputTeed;

    // Settled before the fork: this may make the copy, and its static has to live in the test
    // process to be reused and removed there.
    const std::string program = programFor(options.runAsUser);
    childPid = ::fork();
    check(childPid >= 0, "fork");
    if (childPid == 0) {
        // The test's ends: a process that outlives the exec below (with
        // ownProcessGroup) must not keep them open, or closing them would
        // not reach the program.
        for (const int fd : {master, slave, lineMaster, lineSlave, in[1], out[0], err[0], pidPipe[0], control[1]})
            if (fd >= 0)
                ::close(fd);
        ::setsid();
        // setsid above left the child without a controlling terminal, which is what allows the
        // next open to supply one.
        int terminalEnd = -1;
        if (setup != TerminalSetup::none) {
            // Without O_NOCTTY it becomes the controlling terminal.
            terminalEnd = ::open(slaveName.c_str(), controlling ? O_RDWR : O_RDWR | O_NOCTTY);
            if (terminalEnd < 0)
                ::_exit(126);
        }
        ::dup2(stdinOnTerminal ? terminalEnd : in[0], STDIN_FILENO);
        // Replaces the pipe just put on standard input.
        if (!lineSlaveName.empty()) {
            const int lineEnd = ::open(lineSlaveName.c_str(), O_RDWR | O_NOCTTY);
            if (lineEnd < 0 || ::dup2(lineEnd, STDIN_FILENO) < 0)
                ::_exit(126);
            ::close(lineEnd);
        }
        // A file takes precedence over terminal and pipe, and standard error follows it there when
        // joined to output. It is opened before execProgram changes user, so with the test's
        // rights. The dup2 copies survive the exec although the original descriptors close.
        int outputEnd = stdoutOnTerminal ? terminalEnd : out[1];
        if (!options.outputFile.empty()) {
            outputEnd = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (outputEnd < 0)
                ::_exit(126);
        }
        ::dup2(outputEnd, STDOUT_FILENO);
        ::dup2(options.errorsToOutput ? outputEnd : err[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        // As a person's shell starts it: a test run in the background of a
        // shell without job control (its `&`) inherits Ctrl-C and Ctrl-Backslash
        // ignored, which the program keeps ignored.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        // Does not return. A terminal's foreground group can be set only through the session's
        // controlling terminal, so both conditions are needed; the parent tests the same pair
        // below before it reads the pid.
        if (options.ownProcessGroup && controlling)
            runInOwnGroup(options, program, terminalEnd, pidPipe[1], control[0]);
        if (terminalEnd > STDERR_FILENO)
            ::close(terminalEnd);
        execProgram(options, program);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(pidPipe[1]);
    // The child's ends must be closed here, or the test would hold writers to its own pipes and
    // never read their end.
    if (control[0] >= 0)
        ::close(control[0]);
    shellControl = control[1];
    stdinWrite = in[1];
    stdoutRead = out[0];
    stderrRead = err[0];
    programPid = childPid;
    if (options.ownProcessGroup && controlling) {
        // Waits until the leader has forked the program. The writing end is already closed on this
        // side, so a child that dies before reporting yields an end of file and an exception
        // instead of a hang.
        pid_t grandchild = -1;
        check(::read(pidPipe[0], &grandchild, sizeof grandchild) == sizeof grandchild, "read program pid");
        programPid = grandchild;
    }
    ::close(pidPipe[0]);
    // A program that ends early must not kill the test through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

PtySession::~PtySession()
{
    // Killing only the leader would leave the program running. After waitForExit neither is
    // signalled, since a reaped pid may belong to another process by now.
    if (!exited && childPid > 0) {
        ::kill(programPid, SIGKILL);
        ::kill(childPid, SIGKILL);
        ::waitpid(childPid, nullptr, 0);
    }
    for (const int fd : {master, slave, lineMaster, lineSlave, stdinWrite, stdoutRead, stderrRead, shellControl}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Blocks while the pipe is full. Throws after closeInput, and also once the program has no reading
// end left, because SIGPIPE is ignored and the write fails with EPIPE.
void PtySession::send(std::string_view text) const { writeAllTo(stdinWrite, text); }

std::size_t PtySession::sendSome(std::string_view text, std::chrono::milliseconds wait)
{
    // With nothing to send, -1 takes standard input out of the poll; a pipe with room would
    // otherwise end the wait at once.
    pollfd fds[4] = {{text.empty() ? -1 : stdinWrite, POLLOUT, 0},
                     {stdoutRead, POLLIN, 0},
                     {stderrRead, POLLIN, 0},
                     {master, POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(wait.count()));
    check(ready >= 0 || errno == EINTR, "poll");
    std::size_t sent = 0;
    if (ready > 0 && (fds[0].revents & POLLOUT) != 0) {
        // POLLOUT promises only some room, so a blocking write of a long text could still stall.
        // Nonblocking, 100000 bytes offered to a pipe with room for 65536 send at most 65536. The
        // flags are then restored so that send blocks again.
        const int flags = ::fcntl(stdinWrite, F_GETFL);
        ::fcntl(stdinWrite, F_SETFL, flags | O_NONBLOCK);
        const ssize_t written = ::write(stdinWrite, text.data(), text.size());
        // The fcntl that follows may change errno, which the check needs.
        const int writeError = errno;
        ::fcntl(stdinWrite, F_SETFL, flags);
        errno = writeError;
        check(written >= 0 || errno == EAGAIN || errno == EINTR, "write");
        sent = written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    if (ready > 0)
        pump(Clock::now());  // what is there, without waiting
    return sent;
}

void PtySession::closeInput()
{
    if (stdinWrite >= 0)
        ::close(stdinWrite);
    // Keeps a second call or the destructor from closing an unrelated descriptor that has since
    // got the same number.
    stdinWrite = -1;
}

// Looks for the key prompts only in output not searched before, so that a
// session of megabytes costs no more per key than a short one.
void PtySession::countNewKeyPrompts()
{
    static constexpr std::string_view prompts[2] = {dialogue::choicePrompt, dialogue::keyPrompt};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string_view prompt = prompts[i];
        // Each prompt has its own offset, as the lengths differ. After 100 bytes without a match,
        // a prompt of 16 bytes leaves the offset at 85, so the last 15, which may be its
        // beginning, are searched again. The maximum keeps the offset from falling back into a
        // match already counted.
        std::size_t& from = keyPromptScan[i];
        for (auto at = stdoutText.find(prompt, from); at != std::string::npos; at = stdoutText.find(prompt, from)) {
            ++keyPromptsSeen;
            from = at + prompt.size();
        }
        // A prompt may yet be completed by output still to come.
        if (stdoutText.size() >= prompt.size())
            from = std::max(from, stdoutText.size() - prompt.size() + 1);
    }
}

bool PtySession::terminalInKeyMode() const
{
    // Without ICANON the terminal hands over each key at once instead of whole lines.
    const termios now = terminalSettings();
    return (now.c_lflag & ICANON) == 0;
}

void PtySession::pressKeyOf(std::string_view bytes)
{
    // Counted first, so the third key needs three prompts. Prompts that came early stay counted
    // and satisfy later keys.
    ++keysPressed;
    const auto deadline = Clock::now() + defaultTimeout;
    // The prompt alone is not enough: it may arrive before the program has switched modes, and a
    // key typed in line mode would be held until the end of a line.
    while (keyPromptsSeen < keysPressed || !terminalInKeyMode()) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the program did not wait for key " + std::to_string(keysPressed) +
                                     "; output so far:\n" + stdoutText);
        // A change of mode produces no output to wake poll, so the wait is cut into short steps.
        pump(Clock::now() + std::chrono::milliseconds(2));
    }
    writeAllTo(master, bytes);
}

void PtySession::pressKeys(std::string_view keys)
{
    for (const char key : keys)
        pressKey(key);
}

// Does not count as a pressed key. A prompt answered this way remains counted as seen, so the next
// pressKey may wait for nothing but key mode.
void PtySession::type(std::string_view text) const { writeAllTo(master, text); }

void PtySession::typeAtLineTerminal(std::string_view text) const { writeAllTo(lineMaster, text); }

void PtySession::paste(std::string_view text, std::chrono::milliseconds timeout)
{
    // A blocking write could wait for the program while the program waits for its echo to be read.
    // Nonblocking, the loop alternates between writing and reading.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = Clock::now() + timeout;
    while (!text.empty() && Clock::now() < deadline) {
        const ssize_t written = ::write(master, text.data(), std::min<std::size_t>(text.size(), 1024));
        if (written > 0)
            text.remove_prefix(static_cast<std::size_t>(written));
        else
            check(errno == EAGAIN || errno == EINTR, "write");
        // After progress it only takes what is there; with the terminal's input full it waits up
        // to 2 ms for the program to make room.
        pump(Clock::now() + std::chrono::milliseconds(written > 0 ? 0 : 2));
    }
    ::fcntl(master, F_SETFL, flags);
    check(text.empty(), "paste");
}

bool PtySession::waitForOutput(std::string_view text, int count, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Searches the whole output each time, so text that arrived before the call counts too. With
    // onOutput set, bytes from the pipe are not in this text and cannot be found.
    while (countOccurrences(stdoutText, text) < count) {
        if (Clock::now() > deadline)
            return false;
        pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    }
    return true;
}

namespace {

// Output teed to the terminal: the terminal's output processing makes each
// line feed a carriage return and a line feed.
void showTeed(Screen& display, std::string_view bytes)
{
    // For "a\nb" the screen gets "a", a carriage return with line feed, then "b". A last piece
    // without a line feed leaves the cursor in its row, where the next piece continues.
    for (std::size_t lineBreak = 0; (lineBreak = bytes.find('\n')) != std::string_view::npos;) {
        display.feed(bytes.substr(0, lineBreak));
        display.feed("\r\n");
        bytes.remove_prefix(lineBreak + 1);
    }
    display.feed(bytes);
}

}  // namespace

// Makes one poll and at most one read per descriptor, so callers loop. True means that bytes came
// or a pipe ended; false means that nothing did by the deadline or the poll failed. A deadline
// already past takes what is there without waiting.
bool PtySession::pump(Clock::time_point deadline)
{
    // poll skips negative descriptors, which covers paused, ended and hung-up ones alike.
    pollfd fds[3] = {{outputPaused ? -1 : stdoutRead, POLLIN, 0}, {stderrRead, POLLIN, 0}, {master, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready = ::poll(fds, 3, static_cast<int>(std::max<long long>(0, left)));
    if (ready <= 0)
        return false;
    bool progress = false;
    char buffer[65536];
    // Without a display the master's bytes have no target, yet they are still read, so that the
    // terminal does not fill up and block the program.
    std::string* targets[3] = {&stdoutText, &stderrText, display && !outputOnScreen ? &stdoutText : nullptr};
    int* ends[3] = {&stdoutRead, &stderrRead, &master};
    for (int i = 0; i < 3; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            progress = true;
            if (i == 2 && display)
                display->feed(std::string_view(buffer, static_cast<std::size_t>(got)));
            if (i == 0 && outputOnScreen)
                showTeed(*display, std::string_view(buffer, static_cast<std::size_t>(got)));
            // The sink is for the pipe of standard output only; what the master delivers never
            // reaches it.
            if (i == 0 && outputSink)
                outputSink(std::string_view(buffer, static_cast<std::size_t>(got)));
            else if (targets[i] != nullptr)
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            if (targets[i] == &stdoutText)
                countNewKeyPrompts();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {  // the end, or a read error
            if (i < 2) {  // the master stays open: the terminal outlives the program
                // The member itself becomes -1, which tells later polls, drainAll and waitForExit
                // that this stream is over.
                int& end = *ends[i];
                ::close(end);
                end = -1;
                progress = true;
            }
        }
    }
    return progress;
}

void PtySession::drainAll()
{
    // A pipe ends only when its last writer has closed it, and a process left behind by the
    // program may hold one, so the wait is bounded.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while ((stdoutRead >= 0 || stderrRead >= 0) && Clock::now() < deadline)
        pump(Clock::now() + std::chrono::milliseconds(50));
    // What the program wrote to the terminal last, on the screen too.
    while (display && Clock::now() < deadline && pump(Clock::now() + std::chrono::milliseconds(20))) {
    }
}

int PtySession::waitForExit(std::chrono::milliseconds timeout)
{
    // The child can be reaped only once, so later calls get the recorded status.
    if (exited)
        return exitStatus;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::wait4(childPid, &status, WNOHANG, &usage);
        if (done == childPid) {
            exited = true;
            exitStatus = status;
            // Lets drainAll collect what stayed in the pipe while reading was paused.
            outputPaused = false;
            drainAll();
            return status;
        }
        if (Clock::now() > deadline) {
            ::kill(programPid, SIGKILL);
            ::kill(childPid, SIGKILL);
            ::waitpid(childPid, nullptr, 0);
            exited = true;
            // No real wait status is -1, and exitedWith and killedBy both reject it.
            exitStatus = -1;
            outputPaused = false;
            drainAll();
            return -1;
        }
        // Output has to be read meanwhile: a program blocked on a full pipe would never reach its
        // end.
        if (stdoutRead >= 0 || stderrRead >= 0)
            pump(Clock::now() + std::chrono::milliseconds(5));
        else  // it has closed its output, so it is ending: look again soon
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

bool PtySession::isStopped() const
{
    std::ifstream stat("/proc/" + std::to_string(programPid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "pid (name) state ...", and the name may itself contain spaces and
    // parentheses, so the last one counts: in "42 (a (b)) T 1" the state is two characters after
    // it. A vanished process gives an empty line and false.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

bool PtySession::inForeground() const
{
    // After the command's name: state ppid pgrp session tty_nr tpgid.
    std::ifstream stat("/proc/" + std::to_string(programPid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    long terminalNumber = 0;
    long foregroundGroup = 0;
    fields >> state >> parent >> group >> session >> terminalNumber >> foregroundGroup;
    // For " S 10 42 10 34817 42" the third and the last field are both 42, so the program is in
    // the foreground. A line that does not parse gives false.
    return fields && group == foregroundGroup;
}

bool PtySession::waitUntilStopped(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!isStopped()) {
        if (Clock::now() > deadline)
            return false;
        pump(Clock::now() + std::chrono::milliseconds(5));
    }
    return true;
}

// Goes to the program's process alone, neither to its group nor to the parent acting as a shell.
void PtySession::sendSignal(int signalNumber) const { ::kill(programPid, signalNumber); }

// actAsShell reads this byte in its own time, so the call returns before the program has been
// continued. Without parentActsAsShell the descriptor is -1 and the write throws.
void PtySession::foreground() const { writeAllTo(shellControl, "f"); }

void PtySession::background() const { writeAllTo(shellControl, "b"); }

void PtySession::hangUp()
{
    ::close(master);
    // From here on pump skips the terminal, and typing at it throws.
    master = -1;
}

void PtySession::stopReadingOutput() { outputPaused = true; }

void PtySession::closeOutputReader()
{
    if (stdoutRead >= 0)
        ::close(stdoutRead);
    stdoutRead = -1;
}

termios PtySession::terminalSettings() const
{
    termios now{};
    ::tcgetattr(slave, &now);
    return now;
}

bool userCanRunProgram(uid_t user) { return userCanExecute(user, programFor(user)); }

// The mark for a timeout is sorted out first, since the macros apply only to real statuses. Exit
// code 3, for example, arrives as 0x300.
bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool killedBy(int status, int signalNumber)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

bool waitsForRoomIn(pid_t pid, int descriptor)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    // A sleeping process shows its call's number in decimal and then the arguments in hexadecimal;
    // for poll and ppoll the first two are the address of the descriptor array and its length. A
    // process that is not asleep shows "running".
    std::ifstream syscall(proc + "/syscall");
    std::string call;
    std::string watchedAt;
    std::string count;
    if (!(syscall >> call >> watchedAt >> count) || call == "running")
        return false;
    const long number = std::stol(call);
#ifdef SYS_poll
    if (number != SYS_ppoll && number != SYS_poll)
#else
    if (number != SYS_ppoll)
#endif
        return false;
    // Both sides are compared by link text, such as "pipe:[1234]", so a duplicate under another
    // number is recognized too. A failed lookup gives an empty string, which cannot match because
    // an empty wanted name is turned away below.
    const auto readLink = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::read_symlink(path, error).string();
    };
    const std::string wanted = readLink(proc + "/fd/" + std::to_string(descriptor));
    const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0 || wanted.empty()) {
        if (memory >= 0)
            ::close(memory);
        return false;
    }
    // A count of "0x2" gives two entries, 16 bytes to read. Only the first 16 entries are looked
    // at, which bounds the allocation.
    std::vector<pollfd> watched(std::min<std::size_t>(std::stoul(count, nullptr, 16), 16));
    const auto size = static_cast<ssize_t>(watched.size() * sizeof(pollfd));
    // The address is valid in the other process only; in its mem file the offset is the address. A
    // short read counts as failure.
    const bool read = ::pread(memory, watched.data(), static_cast<std::size_t>(size),
                              static_cast<off_t>(std::stoull(watchedAt, nullptr, 16))) == size;
    ::close(memory);
    return read && std::any_of(watched.begin(), watched.end(), [&](const pollfd& one) {
               return (one.events & POLLOUT) != 0 && readLink(proc + "/fd/" + std::to_string(one.fd)) == wanted;
           });
}

// Compares flags and control characters one by one; comparing the whole structure would bring in
// padding and the line speeds.
bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

Screen::Screen(int rowCount, int columnCount) : rows(rowCount), columns(columnCount)
{
    terminal = vterm_new(rows, columns);
    vterm_set_utf8(terminal, 1);
    vterm_output_set_callback(
        terminal,
        [](const char* bytes, std::size_t length, void* user) {
            // Called by the library during feed when a query needs an answer. The object's own
            // address is registered, which is why a Screen cannot be copied; the descriptor is
            // looked up at each call, so answerTo may come later.
            const int fd = static_cast<Screen*>(user)->answerFd;
            if (fd >= 0)
                writeAllTo(fd, std::string_view(bytes, length));
        },
        this);
    screen = vterm_obtain_screen(terminal);
    vterm_screen_reset(screen, 1);
}

// The screen layer belongs to the terminal and is freed with it.
Screen::~Screen() { vterm_free(terminal); }

void Screen::feed(std::string_view bytes) { vterm_input_write(terminal, bytes.data(), bytes.size()); }

std::string Screen::row(int number) const
{
    std::string line;
    for (int column = 0; column < columns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{number, column}, &cell);
        // The second column of a wide character holds none of its own.
        if (cell.width == 0 || cell.chars[0] == static_cast<uint32_t>(-1))
            continue;
        // An unwritten cell becomes a space, so that text further right keeps its distance.
        if (cell.chars[0] == 0)
            line += ' ';
        // A cell may hold a base character followed by combining ones; a zero ends them early.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            const uint32_t code = cell.chars[i];
            if (code < 0x80) {
                line += static_cast<char>(code);
            } else if (code < 0x800) {
                line += static_cast<char>(0xC0 | (code >> 6));
                line += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                // UTF-8 in three bytes: 0x20AC gives 0xE2, 0x82, 0xAC. The other branches divide
                // the bits the same way over two or four bytes.
                line += static_cast<char>(0xE0 | (code >> 12));
                line += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                line += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                line += static_cast<char>(0xF0 | (code >> 18));
                line += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                line += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                line += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
    }
    // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole line is erased.
    // text() drops its trailing line feeds by the same means.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string Screen::text() const
{
    std::string text;
    for (int number = 0; number < rows; ++number)
        text += row(number) + "\n";
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

int Screen::cursorColumn() const
{
    VTermPos cursor{};
    // Positions count from 0.
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &cursor);
    return cursor.col;
}

void Screen::resize(int rowCount, int columnCount)
{
    rows = rowCount;
    columns = columnCount;
    vterm_set_size(terminal, rows, columns);
}

void PtySession::resize(unsigned short rows, unsigned short columns)
{
    // Whatever the terminal wrote before the change is shown first.
    while (pump(Clock::now())) {
    }
    // The emulator changes size first, because the ioctl raises SIGWINCH and what the program then
    // redraws must meet a screen of the new size.
    if (display)
        display->resize(rows, columns);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ::ioctl(master, TIOCSWINSZ, &size);
}

std::string Screen::cursorRow() const
{
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &cursor);
    // Trailing blanks are dropped here too, so the result can be shorter than cursorColumn(), as
    // after a prompt that ends in a space.
    return row(cursor.row);
}
