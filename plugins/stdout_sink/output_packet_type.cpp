// Converting a kind's name into the kind.
#include "output_packet_type.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace plumo::stdout_sink {

OutputPacketType to_output_packet_type(const std::string& name) {
  if (const auto kind = magic_enum::enum_cast<OutputPacketType>(name)) return *kind;
  throw std::runtime_error(fmt::format(unknown_kind_format, name));
}

}  // namespace plumo::stdout_sink
