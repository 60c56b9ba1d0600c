// The program's dialogue, piece by piece, to build the exact output a session
// must produce.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dialogue {

inline const std::string starLine = "****************************************************";

inline std::string menu()
{
    return "\n\n\n" + starLine + "\n" + "**  MENU:(press a character to select an option)  **\n" + starLine + "\n" +
           "Q. [QUIT]     Quit.\n"
           "L. [LOAD}     Read in a program (lines of statements) from a file\n"
           "S. [SAVE]     Save lines of statement as a program into a file\n"
           "\n"
           "C. [CODE DISPLAY]  Display the source code as lines of statements\n"
           "\n"
           "A. [APPEND]   Append new lines to the end of the program\n"
           "I. [INSERT}   Insert new lines before an existent line\n"
           "D. [DELETE]   Delete a range of existent lines\n"
           "R. [REPLACE]  Replace the contents of an existent line\n"
           "\n"
           "P. [PARSE]    Parse and ident the code\n"
           "E. [EXECUTE]  Execute (run) the program\n"
           "T. [TOGGLE]   Toggle the execution debug mode\n" +
           starLine + "\n\nYour choice is: ";
}

// The menu, the key echoed and the command's banner.
inline std::string choose(char key, std::string_view banner)
{
    return menu() + std::string(1, key) + "\n" + std::string(banner) + "\n";
}

inline std::string trailer(std::string_view label)
{
    return "\n" + std::string(label) + " done.\nPress any key to continue.\n" + starLine + "\n\n";
}

inline std::string quit(char key = 'Q') { return choose(key, "[QUIT]:"); }

inline std::string listing(const std::vector<std::string>& lines)
{
    std::string text =
        "\nTotal number of lines:" + std::to_string(lines.size()) + "\nThe source code numbered in lines\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += "[" + std::to_string(i) + "]:" + lines[i] + "\n";
    return text;
}

// A whole C command: menu, banner, listing, trailer.
inline std::string display(const std::vector<std::string>& lines)
{
    return choose('C', "[CODE DISPLAY]:") + listing(lines) + trailer("[CODE DISPLAY]");
}

inline const std::string appendIntro =
    "Keep reading and appending lines of statements you enter to the end of the program until a single "
    "period is entered as a line.\n";
inline const std::string insertQuestion = "Before which line(tell us the line #)do you want to insert a new line ?";
inline const std::string insertIntro =
    "We'll keep reading and inserting lines of statements you enter until a single period is entered as a "
    "line.\n";

// The prompts "[n]:" for the numbers first, first+1, ... (count of them).
inline std::string prompts(std::size_t first, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "[" + std::to_string(first + i) + "]:";
    return text;
}

// A whole A command that appends lines to a program that had before lines,
// ending with the terminator.
inline std::string append(const std::vector<std::string>& before, const std::vector<std::string>& added)
{
    std::vector<std::string> after = before;
    after.insert(after.end(), added.begin(), added.end());
    return choose('A', "[APPEND]:") + appendIntro + prompts(before.size(), added.size() + 1) + listing(after) +
           trailer("[APPEND LINES]");
}

inline const std::string loadPrompt = "Name of file to upload program from (ex. file.txt): ";
inline const std::string savePrompt = "Name of file to save the program to (ex. file.txt): ";
inline const std::string cannotOpen = "\nCannot open this file!\n";

}  // namespace dialogue
