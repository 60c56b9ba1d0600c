// Every key of no command: the row of letter 0, its banner alone. Codes
// above 127 and the control keys are among them.

#include "commands/Command.h"

using namespace dialogue;
using namespace std::string_literals;

namespace commands {
namespace {

std::vector<DialogueCase> cases()
{
    DialogueCase enter{"EnterIsUnknown", "\rQ", "", cat(inert('\n'), quit())};
    enter.terminalOnly = true;
    return {
        {"UnknownKeys", "1 xZ\x1b!Q", "",
         cat(inert('1'), inert(' '), inert('x'), inert('Z'), inert('\x1b'), inert('!'), quit())},
        {"HighCodeIsUnknown", "\xe9\xffQ", "", cat(inert('\xe9'), inert('\xff'), quit())},
        {"NulKeyIsUnknownAndSwallowedAtTheTrailer", "\0P\0Q"s, "", cat(inert('\0'), inert('P'), quit())},
        enter,
    };
}

}  // namespace

extern constinit const CommandTests unknownKey{{0, "[?? UNKNOWN COMMAND]:", ""}, inert, cases, writesNothing};

}  // namespace commands
