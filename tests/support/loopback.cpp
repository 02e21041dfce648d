// Free loopback ports and small HTTP requests to the servers a test started.
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace plumo::testing {
namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to a port the kernel chose; the caller closes it.
int bound_socket(uint16_t& port) {
  // Binding to port 0 and then reading the address back with getsockname reveals the port the
  // kernel chose. If socket, bind or getsockname fails, any descriptor already made is closed
  // before the throw.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Returns -1 instead of throwing when socket or connect fails, so http_get can report nullopt for
// a server that is not listening yet.
int connected_socket(uint16_t port, std::chrono::milliseconds limit) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Splits the limit into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. The timeout
  // bounds each single send and recv, not the whole exchange.
  timeval timeout{static_cast<time_t>(limit.count() / 1000),
                  static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = loopback_address(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the status from the number after the first space and the body from after the first blank
// line: "HTTP/1.1 200 OK\r\nX: y\r\n\r\nok" gives 200 and "ok". Text that does not start with
// "HTTP/" or lacks either marker gives nullopt, so an empty reply after a failed send does too.
std::optional<http_answer> parse_answer(const std::string& text) {
  const size_t space = text.find(' ');
  const size_t body = text.find("\r\n\r\n");
  if (text.rfind("HTTP/", 0) != 0 || space == std::string::npos || body == std::string::npos) {
    return std::nullopt;
  }
  return http_answer{std::atoi(text.c_str() + space + 1), text.substr(body + 4)};
}

}  // namespace

std::vector<uint16_t> free_loopback_ports(size_t count) {
  std::vector<int> sockets;
  std::vector<uint16_t> ports(count);
  // Every socket stays open until all are bound, so that the ports differ.
  try {
    // bound_socket writes each chosen port straight into its slot of `ports`.
    for (uint16_t& port : ports) sockets.push_back(bound_socket(port));
  } catch (...) {
    // A failed bind closes every socket opened so far before the exception goes on.
    for (int fd : sockets) close(fd);
    throw;
  }
  for (int fd : sockets) close(fd);
  return ports;
}

std::optional<http_answer> http_get(uint16_t port, const std::string& target,
                                    std::chrono::milliseconds limit) {
  const int fd = connected_socket(port, limit);
  if (fd < 0) return std::nullopt;
  // HTTP/1.0 lets the server close the connection after its reply, and that close is what ends the
  // receive loop below.
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string text;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[16384];
    // Reads until the peer closes (recv returns 0). EINTR retries, and any other error, a receive
    // timeout included, stops the loop and leaves what arrived so far to be parsed.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return parse_answer(text);
}

}  // namespace plumo::testing
