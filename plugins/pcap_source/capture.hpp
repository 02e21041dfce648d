// An open capture through the capture library: a live interface or a capture file, read one
// frame at a time without ever blocking a live capture longer than the wait asked for.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pcap_config.hpp"

namespace plumo::pcap_source {

class capture {
 public:
  enum class status { frame, idle, end };

  // Opens the file or activates the interface of `config` and applies its filter. Throws
  // std::runtime_error: open_file_failed_text, open_interface_failed_text or filter_failed_text
  // followed by the capture library's message.
  explicit capture(const pcap_config& config);

  // The next frame in `header` and `data`, both owned by the library until the next call;
  // `idle` when a live capture has no frame ready, `end` at the end of a file. Throws
  // std::runtime_error (read_failed_text and the library's message).
  status next(const pcap_pkthdr*& header, const uint8_t*& data);
  // Waits at most `milliseconds` for a live capture to have frames ready. Throws
  // std::runtime_error (wait_failed_text and the system's reason).
  void wait(int milliseconds) const;

  int link_type() const { return link_type_; }
  // The library's name of the link type ("EN10MB"), or "DLT_<number>" for one it cannot name.
  const char* link_name() const { return link_name_.c_str(); }
  // Whether timestamps count nanoseconds below the second (else microseconds).
  bool nanoseconds() const { return nanoseconds_; }
  // What activating the interface warned about; empty when nothing.
  const std::string& warning() const { return warning_; }
  // The kernel's counts so far, or false with the library's message in `reason`.
  bool statistics(pcap_stat& counts, std::string& reason) const;

 private:
  struct closer {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
  };

  void open_file(const std::string& path);
  void open_interface(const pcap_config& config);
  void activate(const std::string& name);
  void apply_filter(const std::string& expression);
  void describe();

  std::unique_ptr<pcap_t, closer> handle_;
  int selectable_fd_ = -1;  // of a live capture
  int link_type_ = 0;
  std::string link_name_;
  bool nanoseconds_ = false;
  std::string warning_;
};

}  // namespace plumo::pcap_source
