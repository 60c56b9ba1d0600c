// T: runs nothing; its banner alone, with no trailer.

#include "commands/Command.h"

using namespace dialogue;

namespace commands {
namespace {

std::vector<DialogueCase> cases() { return {{"ToggleHasNoTrailer", "TtQ", "", cat(inert('T'), inert('t'), quit())}}; }

}  // namespace

extern constinit const CommandTests toggleCommand{{'T', "[TOGGLE the debug mode]:", ""}, inert, cases, writesNothing};

}  // namespace commands
