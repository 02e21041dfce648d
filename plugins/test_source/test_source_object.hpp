// The test source instance: one generated packet per list entry, with injected failures.
#pragma once

#include <plumo/plumo.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plumo::test_source {

inline constexpr const char* packet_format = "TEST_DATA";
inline constexpr const char* packet_type = "json";
inline constexpr uint8_t payload_byte = 1;
inline constexpr const char* generated_error_text = "generated error";
inline constexpr const char* init_error_text = "init error";
inline constexpr const char* count_too_large_text =
    "generate_item_count must be at most 4294967295";
inline constexpr int blocking_init_milliseconds = 50;
inline constexpr std::array<uint64_t, 4> default_items{96920102142, 97877609222, 98417892608,
                                                       98778825622};
// The packet index is 32 bits wide, so a counted list holds at most this many entries.
inline constexpr uint64_t max_item_count = 0xffffffffu;

// Init-parameter keys.
inline constexpr const char* key_generate_item_count = "generate_item_count";
inline constexpr const char* key_produce_error_at_packet = "produce_error_at_packet";
inline constexpr const char* key_produce_init_error = "produce_init_error";
inline constexpr const char* key_blocking_init = "blocking_init";

// The default list, or the counted list 0, 1, ..., N - 1 generated on demand: memory does not
// depend on the count.
class item_list {
 public:
  static item_list defaults() { return item_list(default_items.size(), false); }
  static item_list counted(uint64_t count) { return item_list(count, true); }

  uint64_t size() const { return size_; }
  uint64_t operator[](uint64_t index) const { return counted_ ? index : default_items[index]; }

 private:
  item_list(uint64_t size, bool counted) : size_(size), counted_(counted) {}
  uint64_t size_;
  bool counted_;
};

// The metadata text {"data_size":N}, built once per start in place.
class metadata_text {
 public:
  explicit metadata_text(uint64_t item_count);
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 40> text_{};
};

class test_source_object {
 public:
  // Builds an instance from the init text (null or "" for defaults). Throws on a text that is
  // not one JSON document, on a key of the wrong type or range, and when produce_init_error is
  // present.
  static std::unique_ptr<test_source_object> from_init_text(const char* init_parameters);

  // Runs the packet loop; returns 0 when the list is exhausted or a stop was requested, 100 at
  // the injected failure. Whatever the data callback throws passes through.
  int32_t start(void* handle, void* context, plumo_source_data_callback_t callback);

  item_list items = item_list::defaults();
  uint32_t next_index = 0;
  std::atomic<bool> stop_requested{false};
  std::optional<int32_t> error_at_packet;
  std::string last_error_message;
  int32_t last_error_code = 0;
};

}  // namespace plumo::test_source
