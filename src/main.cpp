// interpreter-interface: keeps the source text of a small program in memory
// as numbered lines and edits it through a menu of single-key commands.

#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "program/InterpreterInterface.h"

int main()
{
    platform::startConsole();
    {
        InterpreterInterface myInterpreterInterface;
        myInterpreterInterface.runMenu();
        if (const int signalNumber = platform::pendingTermination(); signalNumber != 0) {
            myInterpreterInterface.saveRescueCopy();
            platform::endBySignal(signalNumber);
        }
        // A terminal that went away without a signal is a hang-up too.
        if (platform::keyChannel() == platform::KeyChannel::lost)
            myInterpreterInterface.saveRescueCopy();
    }
    console::out().flush();
    switch (platform::keyChannel()) {
    case platform::KeyChannel::none:
        platform::writeError("interpreter-interface: keystrokes cannot be read without a terminal\n");
        return 1;
    case platform::KeyChannel::lost:
        platform::writeError("interpreter-interface: the terminal has gone away\n");
        return 1;
    case platform::KeyChannel::open:
        break;
    }
    return 0;
}
