#include "program/InterpreterInterface.h"

#include "console/ConsoleOutput.h"
#include "platform/Console.h"

int InterpreterInterface::endDialogue()
{
    switch (platform::ending()) {
    case platform::Ending::notYet:  // nothing but Q ended the dialogue
        console::out().flush();
        return 0;
    case platform::Ending::noTerminal:
        console::out().flush();
        platform::writeError("interpreter-interface: keystrokes cannot be read without a terminal\n");
        return 1;
    case platform::Ending::terminalLost:
        saveRescueCopy();
        console::out().flush();
        platform::writeError("interpreter-interface: the terminal has gone away\n");
        return 1;
    case platform::Ending::outputLost:
        saveRescueCopy();
        platform::writeError("interpreter-interface: standard output cannot be written\n");
        return 1;
    case platform::Ending::signal:
        saveRescueCopy();
        platform::endBySignal(platform::takeEndingRequest());
    }
    return 1;
}
