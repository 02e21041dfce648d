// Comparing the files of the sinks with the source's input by device and inode.
#include "input_overwrite.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "target_path.hpp"

namespace plumo::host {
namespace {

namespace file_sink = plumo::ascii_file_sink;

// Equal device and inode mean the same file, whichever path or symbolic link led to it.
struct file_identity {
  dev_t device;
  ino_t inode;
};

// Returns a pointer into the entry's own document, so it lives as long as the plan. It is null
// when init_parameters is missing or not an object, or when file_path is missing or not a string.
const std::string* file_path_of(const planned_plugin& planned) {
  const auto parameters = planned.entry.document.find(member_init_parameters);
  if (parameters == planned.entry.document.end() || !parameters->is_object()) return nullptr;
  const auto path = parameters->find(file_path_parameter);
  if (path == parameters->end() || !path->is_string()) return nullptr;
  return path->get_ptr<const std::string*>();
}

// Only a regular file is truncated by opening it for writing.
std::optional<file_identity> identity(int status, const struct stat& info) {
  // A failed stat or a FIFO, terminal or device yields nullopt, so such inputs never match a sink.
  if (status != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file_identity{info.st_dev, info.st_ino};
}

std::optional<file_identity> source_input(const planned_plugin& source) {
  const std::string* path = file_path_of(source);
  if (path == nullptr) return std::nullopt;
  struct stat info {};
  // For "-" the identity comes from the descriptor itself, which catches standard input redirected
  // from the very file a sink writes.
  if (*path == standard_input_path) return identity(fstat(STDIN_FILENO, &info), info);
  return identity(stat(path->c_str(), &info), info);
}

std::optional<std::filesystem::path> sink_target(const planned_plugin& sink) {
  const std::string* path = file_path_of(sink);
  if (path == nullptr) return std::nullopt;
  try {
    const auto environment = file_sink::process_environment();
    const std::string expanded = file_sink::expand_file_path(*path, environment);
    // A path that is empty or holds a NUL cannot be passed to stat as a C string, so it is not
    // compared.
    if (expanded.empty() || expanded.find('\0') != std::string::npos) return std::nullopt;
    return file_sink::resolve_target_path(expanded, environment);
  } catch (const std::exception&) {
    return std::nullopt;  // an unset variable, no working directory: the sink's init says so
  }
}

}  // namespace

std::optional<std::string> sink_overwriting_input(const pipeline_plan& plan) {
  const auto input = source_input(plan.source);
  // Without a regular input file no sink can overwrite it, so no sink path is resolved.
  if (!input) return std::nullopt;
  for (const auto& sink : plan.sinks) {
    const auto target = sink_target(sink);
    struct stat info {};
    if (!target) continue;
    // A sink file that does not exist yet fails stat, gives nullopt, and so cannot match.
    const auto found = identity(stat(target->c_str(), &info), info);
    if (found && found->device == input->device && found->inode == input->inode) {
      return sink.entry.pointer + ": " + overwrites_input_text + target->string();
    }
  }
  return std::nullopt;
}

}  // namespace plumo::host
