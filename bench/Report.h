// The benchmark's report: the table of medians, the targets and the plot data.
#pragma once

#include "Sessions.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The Markdown tables of one set of measurements: the sessions, then each
// target with its verdict. dir holds the files measured, where names them.
std::string report(const Measured& measured, const std::vector<std::size_t>& sizes, int runs,
                   const std::filesystem::path& dir, const std::string& where);

// Lines, this program's and ed's median session time: gnuplot's input.
std::string plotData(const Measured& measured, const std::vector<std::size_t>& sizes);

// The date and the machine, for the report's first line.
std::string today();
std::string machine();

}  // namespace bench
