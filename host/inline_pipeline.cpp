// Inline pipelines: the words are split at "!" and written out as a pipeline text, which then
// goes through the same parse, lookup and checks as a pipeline file.
#include "inline_pipeline.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace plumo::host {
namespace {

using json = nlohmann::json;

// A plug-in word and the key=value words after it.
struct stage {
  std::string plugin;
  std::vector<std::string> pairs;
};

// A JSON text holds UTF-8 only; the word is named with its bad bytes replaced.
void check_utf8(const std::string& word) {
  try {
    (void)json(word).dump();
  } catch (const json::type_error&) {
    const std::string shown = json(word).dump(-1, ' ', false, json::error_handler_t::replace);
    throw pipeline_error(fmt::format(not_utf8_text, shown));
  }
}

// The JSON string of (a part of) a word that check_utf8 passed.
std::string quoted(const std::string& text) { return json(text).dump(); }

std::vector<stage> split_stages(const std::vector<std::string>& words) {
  std::vector<stage> stages;
  bool plugin_due = true;
  for (const auto& word : words) {
    check_utf8(word);
    if (word == separator_word) {
      if (stages.empty()) throw pipeline_error(leading_separator_text);
      if (plugin_due) throw pipeline_error(doubled_separator_text);
      plugin_due = true;
    } else if (plugin_due) {
      stages.push_back({word, {}});
      plugin_due = false;
    } else {
      stages.back().pairs.push_back(word);
    }
  }
  if (plugin_due && !stages.empty()) throw pipeline_error(trailing_separator_text);
  if (stages.size() < 2) throw pipeline_error(no_sink_text);
  return stages;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A value is JSON only when all of it is one JSON value: " 5" and "5 " stay text.
std::string value_text(const std::string& value) {
  const bool padded = value.empty() || is_space(value.front()) || is_space(value.back());
  return !padded && json::accept(value) ? value : quoted(value);
}

std::string pair_text(const std::string& word) {
  const size_t equals = word.find('=');
  if (equals == std::string::npos) throw pipeline_error(fmt::format(not_a_pair_text, word));
  if (equals == 0) throw pipeline_error(fmt::format(empty_key_text, word));
  return quoted(word.substr(0, equals)) + ":" + value_text(word.substr(equals + 1));
}

// A word with a "/" is a file; a name gets the prefix that every plug-in name carries.
std::string plugin_member(const std::string& word) {
  if (word.find('=') != std::string::npos) {
    throw pipeline_error(fmt::format(pair_for_name_text, word));
  }
  if (word.find('/') != std::string::npos) return quoted(member_path) + ":" + quoted(word);
  const bool prefixed = word.rfind(plugin_name_prefix, 0) == 0;
  return quoted(member_name) + ":" + quoted(prefixed ? word : plugin_name_prefix + word);
}

std::string entry_text(const stage& s) {
  std::string text = "{" + plugin_member(s.plugin) + "," + quoted(member_init_parameters) + ":{";
  for (size_t i = 0; i < s.pairs.size(); ++i) text += (i == 0 ? "" : ",") + pair_text(s.pairs[i]);
  return text + "}}";
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool is_pipeline_file_form(const std::vector<std::string>& words,
                           const std::function<bool(const std::string&)>& exists) {
  if (words.size() != 1 || words[0] == separator_word) return false;
  const std::string& word = words[0];
  return word == standard_input_file || ends_with(word, ".json") || exists(word);
}

std::string inline_pipeline_text(const std::vector<std::string>& words) {
  const std::vector<stage> stages = split_stages(words);
  std::string text = "{" + quoted(member_source) + ":" + entry_text(stages[0]) + ",";
  text += quoted(member_sinks) + ":[";
  for (size_t i = 1; i < stages.size(); ++i) text += (i == 1 ? "" : ",") + entry_text(stages[i]);
  return text + "]}";
}

pipeline parse_inline_pipeline(const std::vector<std::string>& words) {
  try {
    return parse_pipeline(inline_pipeline_text(words), {});
  } catch (const pipeline_error& e) {
    throw pipeline_error(std::string(command_line_name) + ": " + e.what());
  }
}

}  // namespace plumo::host
