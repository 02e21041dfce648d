// The ASCII file sink's own exception: a message with a code that travels beside it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace plumo {

class plumo_exception : public std::runtime_error {
 public:
  plumo_exception(const std::string& message, int32_t code)
      : std::runtime_error(message), code(code) {}

  int32_t code;
};

}  // namespace plumo
