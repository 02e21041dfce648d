// The test sink instance: checks the format of every packet and injects chosen failures.
#pragma once

#include <plumo/plumo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>


namespace plumo::test_sink {

inline constexpr char expected_format[] = "TEST_DATA";
inline constexpr const char* progress_name = "TEST_DATA";
inline constexpr uint64_t progress_step = 1;
inline constexpr const char* generated_error_text = "generated error";
inline constexpr const char* init_error_text = "init error";

// Init-parameter keys.
inline constexpr const char* key_produce_error_at_packet = "produce_error_at_packet";
inline constexpr const char* key_produce_init_error = "produce_init_error";

class test_sink_object {
 public:
  // Builds an instance from the init text (null or "" for defaults). Throws on a text that is
  // not one JSON document, on a key of the wrong type and when produce_init_error is present.
  static std::unique_ptr<test_sink_object> from_init_text(const char* init_parameters);

  // One data call; returns 0 or 100. Only a throwing progress callback can throw.
  int32_t data(void* context, plumo_sink_progress_callback_t progress,
               const plumo_packet_t& packet);

  // The injected call's number, compared with the call count as unsigned 32-bit values.
  std::optional<int32_t> error_at_packet;
  std::string last_error_message;
  int32_t last_error_code = 0;
  // Counts every data call. 64 bits wide, so it never wraps round to the injected call again.
  uint64_t packet_count = 0;
};

}  // namespace plumo::test_sink
