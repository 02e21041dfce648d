// Building the sink instance and writing its records.
#include "file_object.hpp"

#include <memory>
#include <stdexcept>

#include "common/init_text.hpp"
#include "file_config.hpp"
#include "file_messages.hpp"
#include "record_format.hpp"

namespace plumo::ascii_file_sink {
namespace {

void make_parent_directories(const std::filesystem::path& target) {
  if (target.empty()) return;
  const std::filesystem::path parent = target.parent_path();
  // A parent that exists as something else is left alone: the open then fails.
  if (!std::filesystem::exists(parent)) std::filesystem::create_directories(parent);
}

// Runs before the open, so that a failed check neither creates nor truncates the file.
void check_free_space(const std::filesystem::path& target, int64_t minimum) {
  const std::filesystem::space_info space = std::filesystem::space(target.parent_path());
  if (!space_suffices(space.available, minimum)) {
    throw std::runtime_error(disk_space_too_low_text);
  }
}

void log_target_path(const file_object& sink) {
  const std::string line = path_log_text + sink.target_path.native();
  sink.log_callback(nullptr, sink.log_context, PLUMO_LOG_INFO, line.c_str());
}

}  // namespace

file_object* file_object::load_file_object(plumo_plugin_init_parameters_t parameters,
                                           const std::string& accepted_packet_type,
                                           std::ios_base::openmode mode) {
  const auto document = common::parse_init_text(parameters.init_parameters);
  std::filesystem::path target = read_target_path(document, process_environment());
  make_parent_directories(target);
  const int64_t minimum = read_minimum_fs_capacity(document);
  if (target.empty()) throw std::runtime_error(file_path_missing_text);
  check_free_space(target, minimum);
  record_file file = record_file::open(target, mode);
  std::unique_ptr<file_object> sink(
      new file_object(std::move(file), std::move(target), parameters, accepted_packet_type));
  log_target_path(*sink);
  return sink.release();
}

int32_t file_object::write_ascii_packet(void* context, plumo_sink_progress_callback_t progress,
                                        const plumo_packet_t& packet) {
  if (accepts_ascii) {
    prefix_buffer buffer;
    const std::string_view prefix = format_prefix(packet.timestamp_unit, packet.timestamp, buffer);
    target_file.write(prefix, packet.data, packet.data_size);
    // Counted in 64 bits: a prefix and a payload near 4 GiB exceed 32 bits together.
    bytes_written += prefix.size() + uint64_t{packet.data_size};
    if (progress != nullptr) progress(context, target_path.c_str(), bytes_written);
  }
  if (target_file.bad()) throw std::runtime_error(bad_bit_text);
  return PLUMO_OK;
}

}  // namespace plumo::ascii_file_sink
