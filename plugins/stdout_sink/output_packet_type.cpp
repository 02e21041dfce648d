// Converting a kind's name into the kind, and the error for a name that is none.
#include "output_packet_type.hpp"

#include <fmt/format.h>

namespace plumo::stdout_sink {

OutputPacketType to_output_packet_type(const std::string& name) {
  if (const auto kind = magic_enum::enum_cast<OutputPacketType>(name)) return *kind;
  throw unknown_kind_error(name);
}

std::runtime_error unknown_kind_error(std::string_view name) {
  return std::runtime_error(fmt::format(unknown_kind_format, name));
}

}  // namespace plumo::stdout_sink
