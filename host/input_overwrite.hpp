// Refusing a pipeline whose sink would write over the source's input: a file sink truncates its
// file at init, so the source would read nothing and the input would be lost.
#pragma once

#include <optional>
#include <string>

#include "pipeline_plan.hpp"

namespace plumo::host {

inline constexpr const char* file_path_parameter = "file_path";
inline constexpr const char* standard_input_path = "-";
inline constexpr const char* overwrites_input_text = "file_path names the source's input file: ";

// The first sink whose "file_path" init parameter names the existing regular file that the
// source's "file_path" names ("-": standard input), as "<entry pointer>: <text><sink's path>";
// nullopt when there is none. A sink's path is resolved as the ASCII file sink resolves it (a
// whole-value ${env:NAME}, "~" in rooted paths, relative to the working directory); one that
// cannot be resolved is left for the sink's own init to report. Reads the file system.
std::optional<std::string> sink_overwriting_input(const pipeline_plan& plan);

}  // namespace plumo::host
