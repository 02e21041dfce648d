// Small helpers shared by the fuzz targets: checks that abort (so libFuzzer keeps the input)
// and splitting one input into NUL-terminated texts.
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

inline std::string_view as_view(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first `separator`: the part before it and the rest (empty if absent).
inline std::pair<std::string, std::string_view> split_first(std::string_view input,
                                                            char separator = '\n') {
  const size_t at = input.find(separator);
  if (at == std::string_view::npos) return {std::string(input), {}};
  return {std::string(input.substr(0, at)), input.substr(at + 1)};
}

// Every piece between separators, each as an owned (NUL-terminated) text.
inline std::vector<std::string> split_all(std::string_view input, char separator = '\n') {
  std::vector<std::string> pieces;
  while (!input.empty()) {
    auto [first, rest] = split_first(input, separator);
    pieces.push_back(std::move(first));
    input = rest;
  }
  return pieces;
}

inline plumo_plugin_init_parameters_t init_record(const char* text) {
  plumo_plugin_init_parameters_t record{};
  record.init_parameters = text;
  return record;
}

}  // namespace plumo::fuzz
