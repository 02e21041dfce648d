// Pipelines written on the command line: SOURCE [KEY=VALUE...] ! SINK [KEY=VALUE...] [! SINK ...],
// turned into the pipeline text a file with the same entries would hold.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pipeline.hpp"

namespace plumo::host {

// The word that separates the source from a sink and one sink from the next.
inline constexpr const char* separator_word = "!";
// Added to a plug-in name that does not start with it.
inline constexpr const char* plugin_name_prefix = "plumo-";
// How messages name a pipeline given on the command line.
inline constexpr const char* command_line_name = "command line";

inline constexpr const char* not_a_pair_text = "not a key=value pair: {}";
inline constexpr const char* empty_key_text = "a key=value pair without a key: {}";
inline constexpr const char* pair_for_name_text = "a plug-in name comes before its pairs: {}";
inline constexpr const char* leading_separator_text = "\"!\" before the source plug-in";
inline constexpr const char* trailing_separator_text = "\"!\" without a sink plug-in after it";
inline constexpr const char* doubled_separator_text = "\"!\" twice without a plug-in between";
inline constexpr const char* no_sink_text = "no sink plug-in: \"!\" and a sink follow the source";
inline constexpr const char* not_utf8_text = "not valid UTF-8: {}";

// Whether the words name a pipeline file: exactly one word, not "!", that is "-", ends in
// ".json" or is the name of something that `exists`. Any other words are an inline pipeline.
bool is_pipeline_file_form(const std::vector<std::string>& words,
                           const std::function<bool(const std::string&)>& exists);

// The pipeline text of an inline pipeline. Each word with a "/" names a plug-in file (an
// entry's path), any other a plug-in by name, with "plumo-" put in front unless it starts with
// it. Every entry carries init_parameters: an object of the pairs that follow it, each value
// taken as JSON when it is one JSON value as a whole, else as text. Throws pipeline_error with
// one of the texts above; a key given twice is left for the pipeline parse to refuse.
std::string inline_pipeline_text(const std::vector<std::string>& words);

// Parses an inline pipeline as parse_pipeline parses its text (relative paths are taken from
// the working directory). Throws pipeline_error whose text starts with "command line: ".
pipeline parse_inline_pipeline(const std::vector<std::string>& words);

}  // namespace plumo::host
