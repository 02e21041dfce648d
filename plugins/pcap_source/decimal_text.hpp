// Decimal digits written backwards from the end of a character run, two at a time from a table:
// one division by 100 per pair instead of one by 10 per digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plumo::pcap_source {

struct digit_pair_table {
  char text[200];

  constexpr digit_pair_table() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};

inline constexpr digit_pair_table digit_pairs;

// How many digits `value` has in decimal (1 for 0), from its bit length without a branch: the
// length of the numbers the decoder writes varies from one to the next, which branches mispredict.
inline size_t decimal_digits(uint32_t value) {
  static constexpr uint32_t powers[] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
  value |= 1;  // the same count, and a defined bit length
  const auto bits = static_cast<size_t>(32 - __builtin_clz(value));
  const size_t guess = bits * 1233 >> 12;  // bits * log10(2): the count or one above it, less one
  return guess + 1 - (value < powers[guess]);
}

// The same for any 64-bit value, digit group by digit group.
inline size_t decimal_digits_long(uint64_t value) {
  size_t digits = 1;
  for (;;) {
    if (value < 10) return digits;
    if (value < 100) return digits + 1;
    if (value < 1000) return digits + 2;
    if (value < 10000) return digits + 3;
    value /= 10000;
    digits += 4;
  }
}

// The last `count` decimal digits of `value` (leading zeros once it runs out), ending at `end`.
inline void write_decimal(char* end, uint64_t value, size_t count) {
  for (; count >= 2; count -= 2, value /= 100) {
    end -= 2;
    std::memcpy(end, digit_pairs.text + 2 * (value % 100), 2);
  }
  if (count == 1) end[-1] = static_cast<char>('0' + value % 10);
}

// The eight digits of `value` (below 10^8, leading zeros included) as the bytes of one word, in
// text order on this little-endian machine: the four-digit halves, then their pairs, then the
// single digits split in parallel lanes of the word, each division a multiplication and a shift.
inline uint64_t eight_digits(uint32_t value) {
  const uint64_t halves = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
  const uint64_t high_pairs = (halves * 10486 >> 20) & 0x0000007f0000007f;  // each lane / 100
  const uint64_t pairs = (halves - 100 * high_pairs) << 16 | high_pairs;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000f000f000f000f;  // each 16-bit lane / 10
  const uint64_t digits = tens | (pairs - 10 * tens) << 8;
  return digits + 0x3030303030303030;  // '0' in every byte
}

// The last `count` (1 to 10) digits of `value` at `out`, as two stores whatever the count: no
// branch to mispredict, and nothing read back from memory just written. Overwrites 10 bytes.
inline void write_up_to_ten_digits(char* out, uint32_t value, size_t count) {
  const size_t high_count = count > 8 ? count - 8 : 0;
  const uint64_t low = eight_digits(value % 100000000) >> 8 * (8 - (count - high_count));
  std::memcpy(out, digit_pairs.text + 2 * (value / 100000000) + 2 - high_count, 2);
  std::memcpy(out + high_count, &low, 8);
}

}  // namespace plumo::pcap_source
