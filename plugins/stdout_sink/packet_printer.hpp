// Printing one packet on the process's standard output.
#pragma once

#include <plumo/plumo.h>

#include <optional>

#include "stdout_object.hpp"

namespace plumo::stdout_sink {

// What the C++ library says when a string is built from a null pointer; a null text in a
// packet fails with it before anything is read through the pointer.
inline constexpr const char* null_text_error_text = "basic_string::_M_construct null not valid";

// Prints the packet through std::cout: an ascii payload as one text line, any other kind as a
// header line with the hex dump, then, when details are given, a line with the details
// pretty-printed. `kind` is the packet's kind as find_output_packet_type gives it, one that
// `sink` prints (nullopt: the packet_type is null or no kind's name, and the call fails). Each
// line goes out in one insertion; nothing is flushed. Throws std::runtime_error for a null
// packet_type, format (hex-dumped kinds) or data with a size above 0, for an unknown kind and
// for details nested too deep, and the JSON library's errors for details that are not one valid
// JSON value; lines completed before stay printed. The packet's pointers are borrowed for the
// call.
void print_packet(StdoutObject& sink, std::optional<OutputPacketType> kind,
                  const plumo_packet_t& packet);

}  // namespace plumo::stdout_sink
