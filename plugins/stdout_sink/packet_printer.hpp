// Printing one packet on the process's standard output.
#pragma once

#include <plumo/plumo.h>

#include "stdout_object.hpp"

namespace plumo::stdout_sink {

// What the C++ library says when a string is built from a null pointer; a null text in a
// packet fails with it before anything is read through the pointer.
inline constexpr const char* null_text_error_text = "basic_string::_M_construct null not valid";

// Prints the packet through std::cout if `sink` prints its kind: an ascii payload as one text
// line, any other kind as a header line with the hex dump, then, when details are given, a
// line with the details pretty-printed. Each line goes out in one insertion; nothing is flushed.
// Throws std::runtime_error for a null packet_type, format (hex-dumped kinds) or data with a
// size above 0, for an unknown kind and for details nested too deep, and the JSON library's
// errors for details that are not one valid JSON value; lines completed before stay printed.
// The packet's pointers are borrowed for the call.
void print_packet(StdoutObject& sink, const plumo_packet_t& packet);

}  // namespace plumo::stdout_sink
