// Building a test sink instance from its init text.
#include "test_sink_object.hpp"

#include <stdexcept>

#include "common/init_text.hpp"
#include "common/json_number.hpp"

namespace plumo::test_sink {

std::unique_ptr<test_sink_object> test_sink_object::from_init_text(const char* init_parameters) {
  auto sink = std::make_unique<test_sink_object>();
  const auto document = common::parse_init_text(init_parameters);
  if (const auto* value = common::find_key(document, key_produce_error_at_packet)) {
    sink->error_at_packet = common::to_int32(*value, key_produce_error_at_packet);
  }
  if (common::find_key(document, key_produce_init_error) != nullptr) {
    throw std::runtime_error(init_error_text);
  }
  return sink;
}

}  // namespace plumo::test_sink
