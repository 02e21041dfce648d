// The test sink instance: built from its init text, then counting and checking packets.
#include "test_sink_object.hpp"

#include <stdexcept>

#include "common/init_text.hpp"
#include "common/json_number.hpp"
#include "common/same_text.hpp"

namespace plumo::test_sink {
std::unique_ptr<test_sink_object> test_sink_object::from_init_text(const char* init_parameters) {
  // The instance exists before parsing. produce_error_at_packet is read before produce_init_error
  // is checked, so a wrongly typed count throws its own error first.
  auto sink = std::make_unique<test_sink_object>();
  const auto document = common::parse_init_text(init_parameters);
  if (const auto* value = common::find_key(document, key_produce_error_at_packet)) {
    sink->error_at_packet = common::to_int32(*value, key_produce_error_at_packet);
  }
  // Presence alone triggers the failure; the key's value is never read.
  if (common::find_key(document, key_produce_init_error) != nullptr) {
    throw std::runtime_error(init_error_text);
  }
  return sink;
}

int32_t test_sink_object::data(void* context, plumo_sink_progress_callback_t progress,
                               const plumo_packet_t& packet) {
  // Progress is reported before the injection check, so even the failing call reports one step.
  if (progress != nullptr) progress(context, progress_name, progress_step);
  // Calls are numbered from 0: with produce_error_at_packet 2, calls 0 and 1 pass and call 2
  // fails, while a value of -1 becomes 4294967295 and matches only that call.
  const uint64_t call = packet_count++;
  if (error_at_packet && call == static_cast<uint32_t>(*error_at_packet)) {
    last_error_message = generated_error_text;
    last_error_code = PLUMO_FAILED;
    return PLUMO_FAILED;
  }
  return common::same_text(packet.format, expected_format) ? PLUMO_OK : PLUMO_FAILED;
}

}  // namespace plumo::test_sink
