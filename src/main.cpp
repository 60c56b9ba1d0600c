// interpreter-interface: keeps the source text of a small program in memory
// as numbered lines and edits it through a menu of single-key commands.

#include "console/ConsoleOutput.h"
#include "console/Terminal.h"
#include "program/InterpreterInterface.h"

#include <string_view>
#include <unistd.h>

namespace {

void complain(std::string_view message)
{
    while (!message.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
        if (written <= 0)
            return;
        message.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

int main()
{
    console::startConsole();
    {
        InterpreterInterface myInterpreterInterface;
        myInterpreterInterface.runMenu();
        if (const int signalNumber = console::pendingTermination(); signalNumber != 0) {
            myInterpreterInterface.saveRescueCopy();
            console::endBySignal(signalNumber);
        }
        // A terminal that went away without a signal is a hang-up too.
        if (console::keyChannel() == console::KeyChannel::lost)
            myInterpreterInterface.saveRescueCopy();
    }
    console::out().flush();
    switch (console::keyChannel()) {
    case console::KeyChannel::none:
        complain("interpreter-interface: keystrokes cannot be read without a terminal\n");
        return 1;
    case console::KeyChannel::lost:
        complain("interpreter-interface: the terminal has gone away\n");
        return 1;
    case console::KeyChannel::open:
        break;
    }
    return 0;
}
