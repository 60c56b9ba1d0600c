// I: lines typed, as at A, that go in before an existing line.

#include "commands/Command.h"

#include <algorithm>

using namespace dialogue;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view insertQuestion =
    "Before which line(tell us the line #)do you want to insert a new line ?";
constinit const std::string_view insertIntro =
    "We'll keep reading and inserting lines of statements you enter until a single period is entered as a "
    "line.\n";
// Only the start is fixed, since the refused number follows. check uses it to tell a refusal from
// an insertion.
constinit const std::string_view insertRefusalStart = "Unable to do it. There is no line ";

}  // namespace dialogue

namespace commands {
namespace {

// With no answer to read, the refusal names largestNumber; an answer of 0 on an empty program is
// refused as 0 instead.
std::string onEmptyProgram(char key) { return command(key, insertRefused(largestNumber), {}); }

std::vector<DialogueCase> cases()
{
    // insertSteps takes the line number and how many lines were stored, the closing period not
    // counted: 1, x, y and a period give (1, 2), and a period at once gives (1, 0).
    return {
        edit("InsertBeforeMiddle", abc, 'I', "1\nx\ny\n.\n", insertSteps(1, 2), {"a", "x", "y", "b", "c"}),
        edit("InsertBeforeFirst", abc, 'I', "0\nx\ny\n.\n", insertSteps(0, 2), {"x", "y", "a", "b", "c"}),
        edit("InsertBeforeLast", abc, 'I', "2\nx\n.\n", insertSteps(2, 1), {"a", "b", "x", "c"}),
        edit("InsertIntoOneLine", {"a"}, 'I', "0\nx\n.\n", insertSteps(0, 1), {"x", "a"}),
        edit("InsertPeriodAtOnce", abc, 'I', "1\n.\n", insertSteps(1, 0), abc),
        edit("InsertLowerCaseKey", abc, 'i', "1\nx\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}),
        edit("InsertPeriodLookalikes", abc, 'I', "0\n .\n. \n.\n", insertSteps(0, 2), {" .", ". ", "a", "b", "c"}),
        edit("InsertSkipsEmptyLinesAtPrompts", abc, 'I', "1\n\n\nx\n\n\ny\n\n.\n", insertSteps(1, 2),
             {"a", "x", "y", "b", "c"}),
        // Refused: nothing is read after the answer and nothing changes.
        edit("InsertOnePastEndRefused", abc, 'I', "3\n", insertRefused("3"), abc),
        edit("InsertFarPastEndRefused", abc, 'I', "1000\n", insertRefused("1000"), abc),
        edit("InsertIntoEmptyRefused", {}, 'I', "0\n", insertRefused("0"), {}),
    };
}

// Expects body with the question already taken off, still starting at the refusal.
std::string checkRefusal(std::string_view body, const Lines& before, const Lines& after)
{
    std::string_view rest = body;
    std::size_t number = 0;
    // The number is read from a copy, so that body keeps the whole refusal for the exact match
    // below. A number under the line count would name an existing line, which must not be refused.
    if (!take(rest, insertRefusalStart) || !takeNumber(rest, number) || number < before.size() || number > 0xFFFFFFFFU)
        return "refused line number";
    // The qualifier is needed because the local variable number hides the function of that name.
    if (!take(body, insertRefusal(dialogue::number(number))))
        return "insert refusal";
    if (after != before)
        return "the lines changed";
    return listingOf(after, body);
}

std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (!take(body, cat(insertQuestion, "\n")))
        return "insert question";
    if (startsWith(body, insertRefusalStart))
        return checkRefusal(body, before, after);
    std::size_t point = 0;
    // The point must be an existing line, so nothing can be inserted after the last one, nor into
    // an empty program.
    if (!take(body, insertIntro) || !take(body, "[") || !takeNumber(body, point) || point >= before.size())
        return "insert point";
    // If lines were lost this subtraction wraps round, but the size test in the next condition
    // comes first and returns before added is used.
    const std::size_t added = after.size() - before.size();
    if (after.size() < before.size() || !take(body, cat("]:", prompts(point + 1, added))))
        return "insert prompts";
    // The typed lines are not passed in, so they are read out of after and put into a copy of
    // before. From a, b, c to a, x, y, b, c with point 1, added is 2, the range is x and y, and
    // the copy must equal after.
    const auto first = after.begin() + static_cast<std::ptrdiff_t>(point);
    const auto last = first + static_cast<std::ptrdiff_t>(added);
    Lines expected = before;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(point), first, last);
    if (expected != after)
        return "insert put the lines elsewhere";
    // Only the new lines are searched: a line that is a single period may already be in the
    // program, since R can store one.
    if (std::any_of(first, last, [](const std::string& line) { return line == "."; }))
        return "the terminator was stored";
    return listingOf(after, body);
}

}  // namespace

extern constinit const CommandTests insertCommand{
    {'I', "[INSERT LINES]:", "[INSERT LINES]"}, onEmptyProgram, cases, check};

}  // namespace commands
