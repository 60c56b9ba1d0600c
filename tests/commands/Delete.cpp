// D: a range of existing lines removed, both ends included.

#include "commands/Command.h"

#include <algorithm>

using namespace dialogue;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view deleteQuestions = "What lines do you want to delete ?\nFrom line #: \nto line #: \n";
// check matches this text whole, line break included, so what remains of body after it must be the
// listing alone.
constinit const std::string_view deleteRefusal = "Unable to do it. Not a valid range of lines for deletion.\n";

}  // namespace dialogue

namespace commands {
namespace {

std::string onEmptyProgram(char key) { return command(key, deleteRefused(), {}); }

// Line numbers count from 0 and both ends go: on a, b, c, d the answers 1 and 2 leave a and d. An
// end equal to the line count is refused, as 4 is here, and so is a first number above the second.
std::vector<DialogueCase> cases()
{
    return {
        edit("DeleteMiddleRange", abcd, 'D', "1\n2\n", deleteSteps(), {"a", "d"}),
        edit("DeleteOneLine", abcd, 'D', "2\n2\n", deleteSteps(), {"a", "b", "d"}),
        edit("DeleteFirstLine", abcd, 'D', "0\n0\n", deleteSteps(), {"b", "c", "d"}),
        edit("DeleteLastLine", abcd, 'D', "3\n3\n", deleteSteps(), {"a", "b", "c"}),
        edit("DeleteEverything", abcd, 'D', "0\n3\n", deleteSteps(), {}),
        edit("DeleteOnlyLine", {"a"}, 'D', "0\n0\n", deleteSteps(), {}),
        edit("DeleteLowerCaseKey", abcd, 'd', "0\n1\n", deleteSteps(), {"c", "d"}),
        edit("DeleteReversedRangeRefused", abcd, 'D', "3\n1\n", deleteRefused(), abcd),
        edit("DeleteToCountRefused", abcd, 'D', "0\n4\n", deleteRefused(), abcd),
        edit("DeleteOnePastEndRefused", abcd, 'D', "4\n4\n", deleteRefused(), abcd),
        edit("DeleteFromEmptyRefused", {}, 'D', "0\n0\n", deleteRefused(), {}),
    };
}

// The range typed is not passed in, so the model accepts any single run of lines that could have
// gone.
std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (!take(body, deleteQuestions))
        return "delete questions";
    if (take(body, deleteRefusal)) {
        if (after != before)
            return "the lines changed";
    } else {
        // A non-empty run of lines went; the others kept their order.
        if (after.size() >= before.size())
            return "delete removed nothing";
        // The run is taken to start at the first difference. Among equal lines that may lie after
        // the line really deleted, yet the result holds: a, a, b becoming a, b gives first 1 and
        // removed 1, and the tails b and b match.
        std::size_t first = 0;
        while (first < after.size() && after[first] == before[first])
            ++first;
        const std::size_t removed = before.size() - after.size();
        // Both tails hold after.size() - first lines, so the comparison cannot run past the end of
        // before.
        if (!std::equal(after.begin() + static_cast<std::ptrdiff_t>(first), after.end(),
                        before.begin() + static_cast<std::ptrdiff_t>(first + removed)))
            return "delete removed more than one run";
    }
    return listingOf(after, body);
}

}  // namespace

// A const object has internal linkage by default; extern lets Registry.cpp link to this one.
extern constinit const CommandTests deleteCommand{
    {'D', "[DELETE LINES]:", "[DELETE LINES]"}, onEmptyProgram, cases, check};

}  // namespace commands
