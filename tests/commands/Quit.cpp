// Q: the end of the dialogue, with no trailer and no question.

#include "commands/Command.h"

using namespace dialogue;

namespace commands {
namespace {

std::string onEmptyProgram(char key) { return quit(key); }

std::vector<DialogueCase> cases()
{
    return {
        {"QuitUpper", "Q", "", quit('Q')},
        {"QuitLower", "q", "", quit('q')},
    };
}

}  // namespace

extern constinit const CommandTests quitCommand{{'Q', "[QUIT]:", ""}, onEmptyProgram, cases, writesNothing};

}  // namespace commands
