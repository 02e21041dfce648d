// The test sink instance: built from its init text, then counting and checking packets.
#include "test_sink_object.hpp"

#include <cstddef>
#include <stdexcept>

#include "init_text.hpp"

namespace plumo::test_sink {
namespace {

// Whole-text comparison; it stops at the first difference, so it never reads past the
// terminating NUL of a shorter text.
bool is_expected_format(const char* format) {
  for (size_t i = 0; i < sizeof expected_format; ++i) {
    if (format[i] != expected_format[i]) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<test_sink_object> test_sink_object::from_init_text(const char* init_parameters) {
  auto sink = std::make_unique<test_sink_object>();
  const auto document = init_text::parse(init_parameters);
  if (const auto* value = init_text::find(document, key_produce_error_at_packet)) {
    sink->error_at_packet = init_text::to_int32(*value, key_produce_error_at_packet);
  }
  if (init_text::find(document, key_produce_init_error) != nullptr) {
    throw std::runtime_error(init_error_text);
  }
  return sink;
}

int32_t test_sink_object::data(void* context, plumo_sink_progress_callback_t progress,
                               const plumo_packet_t& packet) {
  if (progress != nullptr) progress(context, progress_name, progress_step);
  const uint64_t call = packet_count++;
  if (error_at_packet && call == static_cast<uint32_t>(*error_at_packet)) {
    last_error_message = generated_error_text;
    last_error_code = PLUMO_FAILED;
    return PLUMO_FAILED;
  }
  return is_expected_format(packet.format) ? PLUMO_OK : PLUMO_FAILED;
}

}  // namespace plumo::test_sink
