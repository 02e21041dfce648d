// Reading pipeline files. Unknown members are refused: a misspelt "init_parameters" would
// otherwise start a plug-in with its defaults without a word.
#include "pipeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "strict_json.hpp"
#include "unique_fd.hpp"

namespace plumo::host {
namespace {

using json = nlohmann::json;

// Messages read "<pointer>: <reason>", or only the reason at the document root, where the pointer
// is empty.
[[noreturn]] void refuse(const std::string& pointer, const std::string& reason) {
  throw pipeline_error(pointer.empty() ? reason : pointer + ": " + reason);
}

void check_members(const json& object, const std::string& pointer,
                   const std::set<std::string>& allowed) {
  for (const auto& item : object.items()) {
    // Only the first unknown member is reported, in key order, since nlohmann::json keeps object
    // members sorted.
    if (allowed.count(item.key()) == 0) refuse(pointer, "unknown member \"" + item.key() + "\"");
  }
}

std::string string_member(const json& entry, const char* name, const std::string& pointer) {
  // Callers check contains() first, so at() always finds the member.
  const json& value = entry.at(name);
  if (!value.is_string()) refuse(pointer + "/" + name, "must be a string");
  if (value.get_ref<const std::string&>().empty())
    refuse(pointer + "/" + name, "must not be empty");
  return value.get<std::string>();
}

pipeline_entry read_entry(const json& entry, const std::string& pointer,
                          const std::filesystem::path& base_dir) {
  if (!entry.is_object()) refuse(pointer, "an entry must be a JSON object");
  check_members(entry, pointer, {member_name, member_path, member_init_parameters});
  // The whole entry object is kept with the parsed fields, so later steps can read members such as
  // init_parameters.file_path from it.
  pipeline_entry result{pointer, {}, std::nullopt, std::nullopt, entry};
  if (entry.contains(member_name)) result.name = string_member(entry, member_name, pointer);
  if (entry.contains(member_path)) {
    // A relative path is taken from base_dir; an absolute one replaces it, as std::filesystem's
    // operator/ does.
    result.path = base_dir / string_member(entry, member_path, pointer);
  }
  // An entry may give both a name and a path, but it must give at least one.
  if (result.name.empty() && !result.path) refuse(pointer, "an entry needs a name or a path");
  if (entry.contains(member_init_parameters)) {
    // init_parameters is passed on as JSON text of any type. Without the member it stays nullopt
    // rather than becoming "{}".
    result.init_parameters = entry.at(member_init_parameters).dump();
  }
  return result;
}

// Reads to the end, but no further than one byte past the bound, so an endless input (a device,
// a pipe that never closes) is refused instead of filling memory. Throws the system's reason.
std::string read_text(int fd) {
  std::string text;
  char buffer[16384];
  // With a bound of N, a text of exactly N bytes is returned once the next read reports end of
  // input. Any byte beyond N ends the loop in the refusal.
  while (text.size() <= max_pipeline_bytes) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    // A read interrupted by a signal is retried instead of being reported as an error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw pipeline_error(std::strerror(errno));
    text.append(buffer, static_cast<size_t>(got));
  }
  throw pipeline_error(too_large_text);
}

std::string read_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec while it is open.
  const unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw pipeline_error(std::strerror(errno));
  return read_text(fd.get());
}

}  // namespace

pipeline parse_pipeline(std::string_view text, const std::filesystem::path& base_dir) {
  json document;
  try {
    document = parse_strict_json(text, max_pipeline_depth);
  } catch (const json::parse_error& e) {
    throw pipeline_error(std::string("not valid JSON: ") + e.what());
  } catch (const strict_json_error& e) {
    // strict_json_error carries the pointer of the offending place, so it is reported like the
    // structural errors below.
    refuse(e.pointer(), e.what());
  }
  if (!document.is_object()) refuse("", "a pipeline must be a JSON object");
  check_members(document, "", {member_source, member_sinks});
  if (!document.contains(member_source)) refuse("", "missing member \"source\"");
  if (!document.contains(member_sinks)) refuse("", "missing member \"sinks\"");
  const json& sinks = document.at(member_sinks);
  if (!sinks.is_array()) refuse("/sinks", "must be an array of entries");
  // Sinks are read in array order so each pointer matches its index; the third sink reports as
  // "/sinks/2". An empty array passes here.
  pipeline result{read_entry(document.at(member_source), "/source", base_dir), {}};
  for (size_t i = 0; i < sinks.size(); ++i) {
    result.sinks.push_back(read_entry(sinks[i], "/sinks/" + std::to_string(i), base_dir));
  }
  return result;
}

pipeline load_pipeline(const std::filesystem::path& file) {
  // "-" reads standard input; with an empty base, relative plug-in paths resolve against the
  // working directory.
  const bool from_input = file == standard_input_file;
  try {
    const std::string text = from_input ? read_text(STDIN_FILENO) : read_file(file);
    return parse_pipeline(text, from_input ? std::filesystem::path() : file.parent_path());
  } catch (const pipeline_error& e) {
    // Every message gains the file's name, or standard_input_name for "-".
    throw pipeline_error(pipeline_file_name(file) + ": " + e.what());
  }
}

std::string pipeline_file_name(const std::filesystem::path& file) {
  return file == standard_input_file ? standard_input_name : file.string();
}

}  // namespace plumo::host
