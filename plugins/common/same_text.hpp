// Comparing a NUL-terminated text with a known one, cheap enough for every packet.
#pragma once

#include <cstddef>
#include <string_view>

namespace plumo::common {

// Whether the NUL-terminated `text` is exactly `expected`, which holds no NUL. Stops at the
// first difference, so it never reads past the end of a shorter text and needs no length of
// `text` first; inline, as a library string compare would cost more than the rest of a packet's
// path. `text` must not be null.
constexpr bool same_text(const char* text, std::string_view expected) noexcept {
  for (size_t i = 0; i < expected.size(); ++i) {
    if (text[i] != expected[i]) return false;
  }
  return text[expected.size()] == '\0';
}

}  // namespace plumo::common
