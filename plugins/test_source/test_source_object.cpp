// Building a test source instance and running its packet loop.
#include "test_source_object.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/init_text.hpp"
#include "common/json_number.hpp"

namespace plumo::test_source {
namespace {

// Waits the full time even when signals interrupt the sleep; any other failure ends it early.
void wait_milliseconds(int milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

plumo_packet_t packet_template(const metadata_text& metadata) {
  static constexpr uint8_t payload = payload_byte;
  plumo_packet_t packet{};
  packet.data = &payload;
  packet.data_size = 1;
  packet.format = packet_format;
  packet.packet_type = packet_type;
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  packet.metadata = metadata.c_str();
  return packet;
}

// The compiler copies the record into the call's argument area 16 bytes at a time. Storing the
// unit and the timestamp as one 16-byte value lets that copy's load take them straight from the
// store buffer; an 8-byte store of the timestamp alone would stall it on every packet.
void set_timestamp(plumo_packet_t& packet, uint64_t timestamp) {
  static_assert(offsetof(plumo_packet_t, timestamp) ==
                offsetof(plumo_packet_t, timestamp_unit) + 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&packet.timestamp_unit),
                   _mm_set_epi64x(static_cast<int64_t>(timestamp), PLUMO_TIMESTAMP_MICROSECONDS));
}

}  // namespace

metadata_text::metadata_text(uint64_t item_count) {
  static constexpr char prefix[] = "{\"data_size\":";
  char* out = std::copy(prefix, prefix + sizeof prefix - 1, text_.data());
  out = std::to_chars(out, text_.data() + text_.size() - 2, item_count).ptr;
  out[0] = '}';
  out[1] = '\0';
}

std::unique_ptr<test_source_object> test_source_object::from_init_text(
    const char* init_parameters) {
  auto source = std::make_unique<test_source_object>();
  const auto document = common::parse_init_text(init_parameters);
  if (const auto* value = common::find_key(document, key_generate_item_count)) {
    const uint64_t count = common::to_uint64(*value, key_generate_item_count);
    if (count > max_item_count) throw std::runtime_error(count_too_large_text);
    source->items = item_list::counted(count);
  }
  if (const auto* value = common::find_key(document, key_produce_error_at_packet)) {
    source->error_at_packet = common::to_int32(*value, key_produce_error_at_packet);
  }
  if (common::find_key(document, key_produce_init_error) != nullptr) {
    throw std::runtime_error(init_error_text);
  }
  if (common::find_key(document, key_blocking_init) != nullptr) {
    wait_milliseconds(blocking_init_milliseconds);
  }
  return source;
}

int32_t test_source_object::start(void* handle, void* context,
                                  plumo_source_data_callback_t callback) {
  stop_requested.exchange(false, std::memory_order_seq_cst);
  // An absent limit can never match: indices stay below 2^32 - 1.
  const uint32_t limit = error_at_packet ? static_cast<uint32_t>(*error_at_packet) : 0xffffffffu;
  const metadata_text metadata(items.size());
  plumo_packet_t packet = packet_template(metadata);
  while (next_index < items.size()) {
    if (next_index == limit) {
      last_error_message = generated_error_text;
      last_error_code = PLUMO_FAILED;
      return PLUMO_FAILED;
    }
    set_timestamp(packet, items[next_index++]);
    callback(handle, context, packet);
    if (stop_requested.load(std::memory_order_seq_cst)) return PLUMO_OK;
  }
  return PLUMO_OK;
}

}  // namespace plumo::test_source
