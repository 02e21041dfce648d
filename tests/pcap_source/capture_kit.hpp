// Test support for the pcap source: running it and keeping what it sends, capture files made by
// the real capture tools around real loopback traffic, and small files written by hand.
#pragma once

#include <pcap/pcap.h>
#include <plumo/plumo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "plugin_harness.hpp"

namespace plumo::testing {

// A loopback port nobody listens on now (TCP or UDP), by binding port 0 and reading it back.
uint16_t free_port(int socket_type);

// Sends each payload as one UDP datagram to 127.0.0.1 (or ::1) at `port`.
void send_datagrams(const std::vector<std::string>& payloads, uint16_t port, bool ipv6 = false);

// A capture tool (tcpdump, tshark) running until finish(), which interrupts it and waits.
class capture_tool {
 public:
  // Starts `argv` and returns once it says it is capturing (its standard error holds `ready`).
  capture_tool(const std::vector<std::string>& argv, const std::string& ready);
  // Waits until the tool has printed `printed` (the line of the last frame it should keep),
  // then interrupts it and waits for its end.
  process_result finish(const std::string& printed);

 private:
  child_process child_;
};

// Runs curl against python's http.server on 127.0.0.1 at `port`: one HTTP exchange.
void http_exchange(uint16_t port);

// One record of a classic pcap file, read by hand to check what the source sends.
struct file_record {
  int64_t seconds;
  uint32_t fraction;  // microseconds or nanoseconds as the file's magic says
  uint32_t original_length;
  std::string bytes;
};
std::vector<file_record> read_pcap_records(const std::filesystem::path& path);

// A classic pcap file of `link_type` holding `frames` (time t = 1700000000 + i s, i * 1000 + 7
// microseconds, or nanoseconds in a nanosecond file), each with its original length equal to its
// captured length.
std::string pcap_file_bytes(int link_type, const std::vector<std::string>& frames,
                            uint32_t snaplen = 65535, bool nanoseconds = false);

// A packet as the source handed it over.
struct source_packet {
  std::string bytes;
  std::string format;
  std::string packet_type;
  int32_t timestamp_unit;
  int64_t timestamp;
  std::optional<std::string> metadata;
  std::optional<std::string> details;
};

// The loaded pcap source with one instance at a time and what its starts sent.
class pcap_source_run {
 public:
  pcap_source_run();
  // Init with `config`; returns the result (the init error, if any, in log.init_errors).
  int32_t init(const std::string& config);
  // Init that must succeed.
  void must_init(const std::string& config);
  // Start on this thread; packets land in `packets`. After `stop_after` packets the data
  // callback asks for a stop.
  int32_t start(size_t stop_after = SIZE_MAX);
  message_report last_error() const;
  void stop();

  loaded_plugin plugin{"plumo-pcap-source"};
  callback_log log;
  void* handle = nullptr;
  std::vector<source_packet> packets;
  size_t stop_after = SIZE_MAX;
  // Called from the data callback after each packet was stored (may be empty).
  std::function<void(const source_packet&)> on_packet;

 private:
  static void receive(void* handle, void* context, plumo_packet_t packet);
};

// {"file_path": path} plus the members of `more` (a JSON object text).
std::string file_config(const std::string& path, const std::string& more = "{}");

// The details text parsed; fails the current test when it is absent or not JSON.
nlohmann::json details_of(const source_packet& packet);

}  // namespace plumo::testing
