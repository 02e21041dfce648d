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
  // The message reads as open_failed_text, the path, ": " and the system's text for the error.
  throw std::runtime_error(std::string(open_failed_text) + path + ": " + std::strerror(error));
}

// A directory opens for reading but fails at the first read: refuse it now, at init.
bool is_directory(int fd) {
  // A failed fstat counts as not a directory, so the input is accepted.
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// "-" keeps descriptor 0, which is never closed; any other path is opened read-only and
// close-on-exec and owned by this object.
input_file::input_file(const std::string& path) : fd_(STDIN_FILENO), owned_(path != stdin_path) {
  if (owned_) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is read right after the failed open, before any other call can change it.
  if (fd_ < 0) refuse_input(path, errno);
  if (!is_directory(fd_)) return;
  // A constructor that throws runs no destructor, so the owned descriptor is closed here before
  // refusing.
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
  // started_ is set only on the first start, so lines timestamps keep counting from it across
  // restarts.
  if (!started_) started_ = std::chrono::steady_clock::now();
  for (;;) {
    std::string_view line;
    line_reader::status status;
    try {
      status = reader_.next(line, stop_requested);
    } catch (const std::bad_alloc&) {
      throw;  // running out of memory is not the input's fault: no line number
    } catch (const std::exception& e) {
      return fail(reader_.line_number() + 1, e.what());
    }
    // Both end of input and a stop return PLUMO_OK; only line and decode failures return
    // PLUMO_FAILED.
    if (status != line_reader::status::line) return PLUMO_OK;
    plumo_packet_t packet;
    if (format_ == input_format::lines) {
      packet = text_packet(line);
    } else if (is_blank(line)) {
      // A blank jsonl line sends no packet but was still counted, so later line numbers match the
      // file.
      continue;
    } else {
      try {
        decoded_.decode(line);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const std::exception& e) {
        // The failing line was already counted by the reader, so line_number() is its own number.
        return fail(reader_.line_number(), e.what());
      }
      packet = decoded_.view();
    }
    // The packet borrows from the reader's buffer or decoded_, so it holds only during the
    // callback.
    callback(handle, context, packet);
    if (stop_requested.load(std::memory_order_seq_cst)) return PLUMO_OK;
  }
}

plumo_packet_t replay_source_object::text_packet(std::string_view line) {
  plumo_packet_t packet{};
  // The line keeps its line feed, when it has one, as part of the payload.
  packet.data = reinterpret_cast<const uint8_t*>(line.data());
  packet.data_size = static_cast<uint32_t>(line.size());
  packet.format = lines_packet_format;
  packet.packet_type = lines_packet_type;
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  // Time is measured on the steady clock from the first start, not from the wall clock.
  packet.timestamp = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - *started_)
                         .count();
  return packet;
}

int32_t replay_source_object::fail(uint64_t line_number, const char* reason) {
  // Standard input shows as stdin_name, so a message reads for example "trace.jsonl:12: unknown
  // member: foo".
  last_error_message = input_name_ + ":" + std::to_string(line_number) + ": " + reason;
  last_error_code = PLUMO_FAILED;
  return PLUMO_FAILED;
}

}  // namespace plumo::replay_source
