// Opening a capture through the capture library and reading its frames.
#include "capture.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "pcap_messages.hpp"

namespace plumo::pcap_source {
namespace {

[[noreturn]] void refuse(const char* lead, const std::string& reason) {
  throw std::runtime_error(lead + reason);
}

// The library's message for a failed call, or its text for the status when it left none.
std::string failure_of(pcap_t* handle, int status) {
  std::string message = pcap_geterr(handle);
  return message.empty() ? pcap_statustostr(status) : message;
}

// The time precision to read a capture file with: its own. A pcap file names it in its magic
// number; a pcapng file (whose interfaces may differ) and standard input are read in
// nanoseconds, which keeps any precision.
int file_precision(const std::string& path) {
  if (path == "-") return PCAP_TSTAMP_PRECISION_NANO;
  std::ifstream file(path, std::ios::binary);
  unsigned char magic[4] = {};
  file.read(reinterpret_cast<char*>(magic), sizeof magic);
  const uint32_t big = uint32_t{magic[0]} << 24 | uint32_t{magic[1]} << 16 |
                       uint32_t{magic[2]} << 8 | magic[3];
  const uint32_t little = uint32_t{magic[3]} << 24 | uint32_t{magic[2]} << 16 |
                          uint32_t{magic[1]} << 8 | magic[0];
  constexpr uint32_t microsecond_magic = 0xa1b2c3d4;
  const bool microseconds = big == microsecond_magic || little == microsecond_magic;
  return microseconds ? PCAP_TSTAMP_PRECISION_MICRO : PCAP_TSTAMP_PRECISION_NANO;
}

}  // namespace

capture::capture(const pcap_config& config) {
  if (config.live()) {
    open_interface(config);
  } else {
    open_file(config.file_path);
  }
  if (!config.filter.empty()) apply_filter(config.filter);
  describe();
}

void capture::open_file(const std::string& path) {
  char reason[PCAP_ERRBUF_SIZE] = "";
  handle_.reset(
      pcap_open_offline_with_tstamp_precision(path.c_str(), file_precision(path), reason));
  if (!handle_) refuse(open_file_failed_text, reason);
}

void capture::open_interface(const pcap_config& config) {
  char reason[PCAP_ERRBUF_SIZE] = "";
  handle_.reset(pcap_create(config.interface.c_str(), reason));
  if (!handle_) refuse(open_interface_failed_text, reason);
  pcap_t* handle = handle_.get();
  pcap_set_snaplen(handle, config.snaplen);
  pcap_set_promisc(handle, config.promiscuous ? 1 : 0);
  // Frames are handed over as they arrive instead of when the kernel's block fills up.
  pcap_set_immediate_mode(handle, 1);
  if (config.buffer_size) pcap_set_buffer_size(handle, *config.buffer_size);
  pcap_set_tstamp_precision(handle, PCAP_TSTAMP_PRECISION_NANO);  // microseconds if refused
  activate(config.interface);
}

void capture::activate(const std::string& name) {
  pcap_t* handle = handle_.get();
  const int status = pcap_activate(handle);
  if (status < 0) refuse(open_interface_failed_text, name + ": " + failure_of(handle, status));
  if (status > 0) warning_ = failure_of(handle, status);
  char reason[PCAP_ERRBUF_SIZE] = "";
  // A blocked read would not see a stop: reads return at once and wait() polls instead.
  if (pcap_setnonblock(handle, 1, reason) != 0) refuse(open_interface_failed_text, reason);
  selectable_fd_ = pcap_get_selectable_fd(handle);
  if (selectable_fd_ < 0) refuse(open_interface_failed_text, name + ": no selectable descriptor");
}

void capture::apply_filter(const std::string& expression) {
  pcap_t* handle = handle_.get();
  bpf_program program{};
  if (pcap_compile(handle, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
    refuse(filter_failed_text, pcap_geterr(handle));
  }
  const int status = pcap_setfilter(handle, &program);
  pcap_freecode(&program);
  if (status != 0) refuse(filter_failed_text, pcap_geterr(handle));
}

void capture::describe() {
  link_type_ = pcap_datalink(handle_.get());
  const char* name = pcap_datalink_val_to_name(link_type_);
  link_name_ = name != nullptr ? name : "DLT_" + std::to_string(link_type_);
  nanoseconds_ = pcap_get_tstamp_precision(handle_.get()) == PCAP_TSTAMP_PRECISION_NANO;
}

capture::status capture::next(const pcap_pkthdr*& header, const uint8_t*& data) {
  pcap_pkthdr* next_header = nullptr;
  const u_char* next_data = nullptr;
  const int result = pcap_next_ex(handle_.get(), &next_header, &next_data);
  if (result == 1) {
    header = next_header;
    data = next_data;
    return status::frame;
  }
  if (result == 0) return status::idle;
  if (result == PCAP_ERROR_BREAK) return status::end;
  refuse(read_failed_text, pcap_geterr(handle_.get()));
}

void capture::wait(int milliseconds) const {
  pollfd ready{selectable_fd_, POLLIN, 0};
  if (poll(&ready, 1, milliseconds) < 0 && errno != EINTR) {
    refuse(wait_failed_text, std::strerror(errno));
  }
}

bool capture::statistics(pcap_stat& counts, std::string& reason) const {
  if (pcap_stats(handle_.get(), &counts) == 0) return true;
  reason = pcap_geterr(handle_.get());
  return false;
}

}  // namespace plumo::pcap_source
