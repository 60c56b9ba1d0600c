// interpreter-interface: keeps the source text of a small program in memory
// as numbered lines and edits it through a menu of single-key commands.

#include "platform/Console.h"
#include "program/InterpreterInterface.h"

int main()
{
    platform::startConsole();
    // Never destroyed: however the program ends, the end of the process gives
    // its memory back at once, where destroying the lines would take time.
    static InterpreterInterface& myInterpreterInterface = *new InterpreterInterface;
    platform::keepOnCrash([] { myInterpreterInterface.saveRescueCopyAfterCrash(); });
    myInterpreterInterface.runMenu();
    return myInterpreterInterface.endDialogue();
}
