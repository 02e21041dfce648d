// Rendering hex text fast: 16 bytes per step with byte shuffles where the processor has them,
// otherwise two bytes per table lookup. Either way each byte becomes "hh ".
#include "hex_text.hpp"

#include <tmmintrin.h>

#include <cstring>

namespace plumo::stdout_sink {
namespace {

// The four hex digits of every pair of bytes, indexed by the pair as loaded from memory
// (first byte in the low half).
struct hex_pair_table {
  uint32_t digits[1u << 16];
};

constexpr hex_pair_table make_hex_pair_table() {
  constexpr char hex_digits[] = "0123456789abcdef";
  hex_pair_table table{};
  for (uint32_t pair = 0; pair < (1u << 16); ++pair) {
    const uint32_t first = pair & 0xffu;
    const uint32_t second = pair >> 8;
    table.digits[pair] = static_cast<uint32_t>(hex_digits[first >> 4]) |
                         static_cast<uint32_t>(hex_digits[first & 0xfu]) << 8 |
                         static_cast<uint32_t>(hex_digits[second >> 4]) << 16 |
                         static_cast<uint32_t>(hex_digits[second & 0xfu]) << 24;
  }
  return table;
}

// Built by the compiler: nothing runs when the library loads.
constexpr hex_pair_table hex_pairs = make_hex_pair_table();

// "hh HH " from the four digits "hhHH", as the low six bytes of a little-endian word.
inline uint64_t spaced_pair(uint32_t digits) {
  constexpr uint64_t spaces = uint64_t{' '} << 16 | uint64_t{' '} << 40;
  const uint64_t wide = digits;
  return (wide & 0xffffu) | (wide & 0xffff0000u) << 8 | spaces;
}

// Spreads the eight digit pairs of `pairs` into 3-byte slots at `at`, the gaps filled with
// spaces: 24 bytes of text, plus 8 bytes past them that the next store overwrites.
__attribute__((target("ssse3"))) inline void store_spaced_pairs(char* at, __m128i pairs) {
  constexpr char gap = -1;  // a shuffle index with the top bit set yields 0
  const __m128i first16 = _mm_setr_epi8(0, 1, gap, 2, 3, gap, 4, 5, gap, 6, 7, gap, 8, 9, gap, 10);
  const __m128i first16_spaces =
      _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
  const __m128i last8 =
      _mm_setr_epi8(11, gap, 12, 13, gap, 14, 15, gap, gap, gap, gap, gap, gap, gap, gap, gap);
  const __m128i last8_spaces = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_or_si128(_mm_shuffle_epi8(pairs, first16), first16_spaces));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16),
                   _mm_or_si128(_mm_shuffle_epi8(pairs, last8), last8_spaces));
}

// 16 input bytes per step: their 32 digits by two table shuffles, interleaved into two
// registers of eight digit pairs, each spread into 24 bytes of text.
__attribute__((target("ssse3"))) char* render_hex_ssse3(const uint8_t* data, size_t size,
                                                        char* out) noexcept {
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_nibble));
    store_spaced_pairs(out, _mm_unpacklo_epi8(high, low));
    store_spaced_pairs(out + 24, _mm_unpackhi_epi8(high, low));
    out += 48;
  }
  return render_hex_pairs(data + i, size - i, out);
}

}  // namespace

char* render_hex_pairs(const uint8_t* data, size_t size, char* out) noexcept {
  size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    uint16_t pair;
    std::memcpy(&pair, data + i, sizeof pair);
    const uint64_t text = spaced_pair(hex_pairs.digits[pair]);
    std::memcpy(out, &text, sizeof text);  // two bytes past the pair, overwritten next
    out += 6;
  }
  if (i < size) {
    const uint64_t text = spaced_pair(hex_pairs.digits[data[i]]);
    std::memcpy(out, &text, sizeof text);
    out += 3;
  }
  return out;
}

char* render_hex(const uint8_t* data, size_t size, char* out) noexcept {
  // The processor's features were read by the runtime when the library was loaded.
  if (size >= 16 && __builtin_cpu_supports("ssse3")) return render_hex_ssse3(data, size, out);
  return render_hex_pairs(data, size, out);
}

}  // namespace plumo::stdout_sink
