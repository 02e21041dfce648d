// Opening the replay input and running the packet loop.
#include "replay_source_object.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace plumo::replay_source {
namespace {

[[noreturn]] void refuse_input(const std::string& path, int error) {
  throw std::runtime_error(std::string(open_failed_text) + path + ": " + std::strerror(error));
}

// A directory opens for reading but fails at the first read: refuse it now, at init.
bool is_directory(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

input_file::input_file(const std::string& path) : fd_(STDIN_FILENO), owned_(path != stdin_path) {
  if (owned_) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) refuse_input(path, errno);
  if (!is_directory(fd_)) return;
  if (owned_) close(fd_);
  refuse_input(path, EISDIR);
}

input_file::~input_file() {
  if (owned_) close(fd_);
}

std::unique_ptr<replay_source_object> replay_source_object::from_init_text(
    const char* init_parameters) {
  return std::make_unique<replay_source_object>(read_config(init_parameters));
}

replay_source_object::replay_source_object(const replay_config& config)
    : format_(config.format),
      input_name_(config.file_path == stdin_path ? stdin_name : config.file_path),
      input_(config.file_path),
      reader_(input_.fd()) {}

int32_t replay_source_object::start(void* handle, void* context,
                                    plumo_source_data_callback_t callback) {
  stop_requested.store(false, std::memory_order_seq_cst);
  if (!started_) started_ = std::chrono::steady_clock::now();
  try {
    plumo_packet_t packet;
    while (next_packet(packet)) {
      callback(handle, context, packet);
      if (stop_requested.load(std::memory_order_seq_cst)) break;
    }
    return PLUMO_OK;
  } catch (const line_error& e) {
    return fail(e.line_number(), e.what());
  }
}

bool replay_source_object::next_packet(plumo_packet_t& packet) {
  std::string_view line;
  do {
    if (reader_.next(line, stop_requested) != line_reader::status::line) return false;
  } while (format_ == input_format::jsonl && is_blank(line));
  packet = format_ == input_format::lines ? text_packet(line) : decoded_packet_of(line);
  return true;
}

plumo_packet_t replay_source_object::decoded_packet_of(std::string_view line) {
  try {
    decoded_.decode(line);
  } catch (const std::bad_alloc&) {
    throw;  // running out of memory is not the line's fault
  } catch (const std::exception& e) {
    throw line_error(reader_.line_number(), e.what());
  }
  return decoded_.view();
}

plumo_packet_t replay_source_object::text_packet(std::string_view line) {
  plumo_packet_t packet{};
  packet.data = reinterpret_cast<const uint8_t*>(line.data());
  packet.data_size = static_cast<uint32_t>(line.size());
  packet.format = lines_packet_format;
  packet.packet_type = lines_packet_type;
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  packet.timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - *started_)
                         .count();
  return packet;
}

int32_t replay_source_object::fail(uint64_t line_number, const char* reason) {
  last_error_message = input_name_ + ":" + std::to_string(line_number) + ": " + reason;
  last_error_code = PLUMO_FAILED;
  return PLUMO_FAILED;
}

}  // namespace plumo::replay_source
