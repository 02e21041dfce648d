// Configuration of the replay source: its init-parameter keys, their defaults and its schema.
#pragma once

#include <string>

namespace plumo::replay_source {

inline constexpr const char* key_file_path = "file_path";
inline constexpr const char* key_format = "format";
inline constexpr const char* stdin_path = "-";
inline constexpr const char* format_jsonl = "jsonl";
inline constexpr const char* format_lines = "lines";
inline constexpr const char* default_format = format_jsonl;

inline constexpr const char* file_path_missing_text = "file_path argument missing";
inline constexpr const char* file_path_type_text = "file_path must be a string";
inline constexpr const char* format_value_text = "format must be \"jsonl\" or \"lines\"";
inline constexpr const char* unknown_init_failure_text =
    "unknown fatal error from replay source init";

// The published JSON Schema of the configuration entry, one line, members indented as written.
extern const char* const schema_text;

enum class input_format { jsonl, lines };

struct replay_config {
  std::string file_path;  // "-" is standard input
  input_format format = input_format::jsonl;
};

// Reads the init text (null or "" counts as no parameters). Throws std::runtime_error with one
// of the texts above, or the JSON library's parse error.
replay_config read_config(const char* init_parameters);

}  // namespace plumo::replay_source
