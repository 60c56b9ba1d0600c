// A file in a directory as the tests state it. Standard library only: the
// tables of cases use it, and the fuzz target builds those of the commands.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A file in a directory: its name and its bytes. A directory shows as its
// name with a '/' after it and no content.
struct FileEntry {
    std::string name;
    std::string content;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};
using Files = std::vector<FileEntry>;

}  // namespace testsupport
