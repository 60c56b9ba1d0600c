// A: lines typed after prompts that show the numbers they get, added at the
// end until a line of a single period.

#include "commands/Command.h"

#include <algorithm>

using namespace dialogue;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view appendIntro =
    "Keep reading and appending lines of statements you enter to the end of the program until a single "
    "period is entered as a line.\n";

}  // namespace dialogue

namespace commands {
namespace {

std::string onEmptyProgram(char key) { return command(key, appendSteps(0, 0), {}); }

std::vector<DialogueCase> cases()
{
    return {
        edit("AppendToEmpty", {}, 'A', "a\nb\n.\n", appendSteps(0, 2), {"a", "b"}),
        edit("AppendPeriodAtOnce", {}, 'A', ".\n", appendSteps(0, 0), {}),
        edit("AppendAfterLastLine", {"a", "b"}, 'A', "c\n.\n", appendSteps(2, 1), abc),
        edit("AppendPeriodAtOnceKeepsLines", abc, 'A', ".\n", appendSteps(3, 0), abc),
        edit("AppendLowerCaseKey", {"a"}, 'a', "b\n.\n", appendSteps(1, 1), {"a", "b"}),
        // Only a line of exactly one period ends the entry.
        edit("AppendPeriodLookalikes", {}, 'A', " .\n. \n..\n \n\t\n.\n", appendSteps(0, 5),
             {" .", ". ", "..", " ", "\t"}),
        edit("AppendKeepsTextAsTyped", {"a"}, 'A', "  indented\nend.\n.x\n.\n", appendSteps(1, 3),
             {"a", "  indented", "end.", ".x"}),
        // Empty lines are passed over with no prompt of their own.
        edit("AppendSkipsEmptyLines", {}, 'A', "\n\na\n\n\nb\n\n.\n", appendSteps(0, 2), {"a", "b"}),
    };
}

std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (after.size() < before.size() || !std::equal(before.begin(), before.end(), after.begin()))
        return "append changed existing lines";
    const auto added = after.begin() + static_cast<std::ptrdiff_t>(before.size());
    if (std::any_of(added, after.end(), [](const std::string& line) { return line == "."; }))
        return "the terminator was stored";
    if (!take(body, appendSteps(before.size(), after.size() - before.size())))
        return "append prompts";
    return listingOf(after, body);
}

}  // namespace

extern constinit const CommandTests appendCommand{{'A', "[APPEND]:", "[APPEND LINES]"}, onEmptyProgram, cases, check};

}  // namespace commands
