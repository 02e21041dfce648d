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

// All ten digits of `value` (leading zeros included) at `out`, the pairs computed apart from one
// another rather than each from the one before.
inline void ten_digits(char* out, uint32_t value) {
  const uint32_t low = value % 100000000;
  const uint32_t pairs[] = {value / 100000000, low / 1000000, low / 10000 % 100, low / 100 % 100,
                            low % 100};
  for (size_t i = 0; i < 5; ++i) std::memcpy(out + 2 * i, digit_pairs.text + 2 * pairs[i], 2);
}

}  // namespace plumo::pcap_source
