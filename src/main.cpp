// interpreter-interface: keeps the source text of a small program in memory
// as numbered lines and edits it through a menu of single-key commands.

#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "program/InterpreterInterface.h"

int main()
{
    platform::startConsole();
    InterpreterInterface myInterpreterInterface;
    myInterpreterInterface.runMenu();
    // The lines are kept on every way out but Q and having had no terminal.
    switch (platform::ending()) {
    case platform::Ending::none:  // Q
        console::out().flush();
        return 0;
    case platform::Ending::noTerminal:
        console::out().flush();
        platform::writeError("interpreter-interface: keystrokes cannot be read without a terminal\n");
        return 1;
    case platform::Ending::terminalLost:
        myInterpreterInterface.saveRescueCopy();
        console::out().flush();
        platform::writeError("interpreter-interface: the terminal has gone away\n");
        return 1;
    case platform::Ending::outputLost:
        myInterpreterInterface.saveRescueCopy();
        platform::writeError("interpreter-interface: standard output cannot be written\n");
        return 1;
    case platform::Ending::signal:
        myInterpreterInterface.saveRescueCopy();
        platform::endBySignal(platform::pendingTermination());
    }
    return 1;
}
