// Building a test sink instance from its init text.
#include "test_sink_object.hpp"

#include <stdexcept>

#include "init_text.hpp"

namespace plumo::test_sink {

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

}  // namespace plumo::test_sink
