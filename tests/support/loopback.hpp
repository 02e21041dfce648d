// Test support: free TCP ports on the loopback address and plain HTTP GET requests to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumo::testing {

// `count` distinct ports that were free on 127.0.0.1 a moment ago (each bound to port 0 and
// closed again): a program started on them may still find one taken, and should be retried.
// Throws std::runtime_error when no socket can be bound.
std::vector<uint16_t> free_loopback_ports(size_t count);

struct http_answer {
  int status = 0;
  std::string body;
};

// GET `target` from http://127.0.0.1:<port>; nullopt when nothing answers within `limit`
// (refused, closed early or no status line).
std::optional<http_answer> http_get(uint16_t port, const std::string& target,
                                    std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace plumo::testing
