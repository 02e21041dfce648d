// Test support: JSON texts nested to a chosen depth, and the JSON library's own verdict on a
// text, which the plug-ins pass on verbatim.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumo::testing {

// `open` `depth` times, `inner`, then `close` `depth` times: nested(2, "[", "]") is "[[]]".
std::string nested(size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = {});

// The JSON library's exception text for the strict parse of `text` (no comments), or
// "(no parse error)" when it parses.
std::string parse_error_of(std::string_view text);

}  // namespace plumo::testing
