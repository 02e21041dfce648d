// Test support for the pcap source: runs, capture tools, loopback traffic, files by hand.
#include "capture_kit.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plumo::testing {
namespace {

// Owns one socket descriptor and closes it when the object leaves scope, also when a later step
// throws; the constructor throws rather than keep a negative descriptor.
class socket_fd {
 public:
  explicit socket_fd(int family, int type) : fd_(socket(family, type, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~socket_fd() { close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_storage loopback(uint16_t port, bool ipv6) {
  // Zeroed first so unused fields and padding are 0; port 0 lets bind pick a free port.
  sockaddr_storage address{};
  if (ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(port);
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(address);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4.sin_port = htons(port);
  }
  return address;
}

template <typename Number>
void put(std::string& out, Number value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);  // host order: little endian
}

template <typename Number>
Number take(const std::string& in, size_t at, bool swapped) {
  Number value;
  std::memcpy(&value, in.data() + at, sizeof value);
  if (!swapped) return value;
  // if constexpr drops the 32-bit swap for 2-byte types, which fall to the 16-bit swap.
  if constexpr (sizeof value == 4) return __builtin_bswap32(value);
  return __builtin_bswap16(value);
}

}  // namespace

uint16_t free_port(int socket_type) {
  socket_fd probe(AF_INET, socket_type);
  sockaddr_storage address = loopback(0, false);
  socklen_t size = sizeof(sockaddr_in);
  if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot find a free loopback port");
  }
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

void send_datagrams(const std::vector<std::string>& payloads, uint16_t port, bool ipv6) {
  socket_fd sender(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
  const sockaddr_storage address = loopback(port, ipv6);
  // The address length must match the family, not the size of the whole storage.
  const socklen_t size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  for (const auto& payload : payloads) {
    if (sendto(sender.get(), payload.data(), payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&address), size) < 0) {
      // The first failing datagram throws with the system's reason; later payloads are not sent.
      throw std::runtime_error(std::string("sendto failed: ") + std::strerror(errno));
    }
  }
}

capture_tool::capture_tool(const std::vector<std::string>& argv, const std::string& ready)
    : child_(argv) {
  // Blocks until the tool reports it is capturing, so traffic sent after construction is not
  // missed.
  child_.wait_for_err(ready);
}

process_result capture_tool::finish(const std::string& printed) {
  child_.wait_for_out(printed);
  // Waiting for `printed` first ensures the last wanted frame was seen; SIGINT then lets the tool
  // stop capturing and exit by itself.
  child_.send_signal(SIGINT);
  return child_.wait();
}

void http_exchange(uint16_t port) {
  const std::string text_port = std::to_string(port);
  // -u keeps python's output unbuffered, so the "Serving HTTP" line can be waited for before curl
  // connects.
  child_process server(
      {tool_path("python3"), "-u", "-m", "http.server", text_port, "--bind", "127.0.0.1"});
  server.wait_for_out("Serving HTTP");
  const auto fetched = run_program(
      {tool_path("curl"), "-s", "-o", "/dev/null", "http://127.0.0.1:" + text_port + "/"});
  // A failed fetch throws with curl's error output.
  if (fetched.exit_code != 0) throw std::runtime_error("curl failed: " + fetched.err);
  // SIGTERM stops the server once the exchange is done; wait reaps it.
  server.send_signal(SIGTERM);
  server.wait();
}

std::vector<file_record> read_pcap_records(const std::filesystem::path& path) {
  const std::string file = read_file(path);
  // The magic is read in host order; seeing a byte-swapped form of either magic pcap_file_bytes
  // writes means every later field must be swapped too.
  const uint32_t magic = take<uint32_t>(file, 0, false);
  const bool swapped = magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u;
  std::vector<file_record> records;
  // Records start after the 24-byte file header, each with a 16-byte header of seconds, fraction,
  // captured length and original length; the loop stops when fewer than 16 bytes remain, and a
  // record of 60 captured bytes moves `at` on by 76.
  for (size_t at = 24; at + 16 <= file.size();) {
    const uint32_t captured = take<uint32_t>(file, at + 8, swapped);
    records.push_back({take<uint32_t>(file, at, swapped), take<uint32_t>(file, at + 4, swapped),
                       take<uint32_t>(file, at + 12, swapped), file.substr(at + 16, captured)});
    at += 16 + captured;
  }
  return records;
}

std::string pcap_file_bytes(int link_type, const std::vector<std::string>& frames, uint32_t snaplen,
                            bool nanoseconds) {
  std::string out;
  // The magic chooses microsecond or nanosecond fractions; version 2.4 follows, then two zero
  // fields, the snap length and the link type, all in host order.
  put<uint32_t>(out, nanoseconds ? 0xa1b23c4du : 0xa1b2c3d4u);
  put<uint16_t>(out, 2);
  put<uint16_t>(out, 4);
  put<uint32_t>(out, 0);
  put<uint32_t>(out, 0);
  put<uint32_t>(out, snaplen);
  put<uint32_t>(out, static_cast<uint32_t>(link_type));
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frame i gets 1700000000 + i seconds and fraction i * 1000 + 7, so frame 2 has 1700000002 s
    // and 2007.
    put<uint32_t>(out, static_cast<uint32_t>(1700000000 + i));
    put<uint32_t>(out, static_cast<uint32_t>(i * 1000 + 7));
    put<uint32_t>(out, static_cast<uint32_t>(frames[i].size()));
    put<uint32_t>(out, static_cast<uint32_t>(frames[i].size()));
    out += frames[i];
  }
  return out;
}

pcap_source_run::pcap_source_run() = default;

int32_t pcap_source_run::init(const std::string& config) {
  // Releases the previous instance first, so at most one is held at a time.
  if (handle != nullptr) plugin.release(handle);
  handle = nullptr;
  return plugin.init(config.c_str(), &handle, log);
}

void pcap_source_run::must_init(const std::string& config) {
  const int32_t result = init(config);
  if (result != PLUMO_OK) {
    // The message is the last init error, or empty when none was reported.
    throw std::runtime_error("init failed: " +
                             (log.init_errors.empty() ? "" : log.init_errors.back().message));
  }
}

int32_t pcap_source_run::start(size_t stop_after_packets) {
  // Stored before start, so receive compares against it from the first packet on.
  stop_after = stop_after_packets;
  return plugin.source().start(handle, this, &pcap_source_run::receive);
}

message_report pcap_source_run::last_error() const { return plugin.last_error(handle); }

void pcap_source_run::stop() { plugin.source().stop(handle); }

void pcap_source_run::receive(void* handle, void* context, plumo_packet_t p) {
  // The context is the run object start passed in.
  auto& self = *static_cast<pcap_source_run*>(context);
  EXPECT_EQ(handle, self.handle);
  EXPECT_TRUE(p.pad0 == 0 && p.pad1 == 0 && p.reserved == 0);
  // Null metadata or details become nullopt, kept apart from an empty text.
  auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  self.packets.push_back({std::string(reinterpret_cast<const char*>(p.data), p.data_size), p.format,
                          p.packet_type, p.timestamp_unit, p.timestamp, text(p.metadata),
                          text(p.details)});
  // on_packet sees the stored packet before any stop request.
  if (self.on_packet) self.on_packet(self.packets.back());
  // The stop is asked from inside the data callback once the count equals stop_after; the default
  // SIZE_MAX is never reached.
  if (self.packets.size() == self.stop_after) self.plugin.source().stop(handle);
}

std::string file_config(const std::string& path, const std::string& more) {
  auto config = nlohmann::json::parse(more);
  // Set after parsing, so it overrides a file_path given in `more`.
  config["file_path"] = path;
  return config.dump();
}

nlohmann::json details_of(const source_packet& packet) {
  // Throws when details are absent; json::parse throws when the text is not JSON.
  if (!packet.details) throw std::runtime_error("the packet has no details");
  return nlohmann::json::parse(*packet.details);
}

}  // namespace plumo::testing
