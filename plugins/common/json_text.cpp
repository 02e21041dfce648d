// Writing JSON text with a stack of open containers on the heap instead of recursion.
#include "json_text.hpp"

#include <vector>

namespace plumo {
namespace {

using json = nlohmann::json;
using scalar_writer = nlohmann::detail::serializer<json>;

// An array or object being written, and its element to write next.
struct open_container {
  const json* container;
  json::const_iterator next;
};

// The library writes scalars and empty containers, appending to the text; the others are opened.
void begin_value(const json& value, std::string& text, scalar_writer& writer,
                 std::vector<open_container>& open) {
  if (!value.is_structured() || value.empty()) {
    writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
    return;
  }
  text += value.is_array() ? '[' : '{';
  open.push_back({&value, value.cbegin()});
}

}  // namespace

std::string compact_text(const json& value) {
  std::string text;
  scalar_writer writer(nlohmann::detail::output_adapter<char>(text), ' ');
  std::vector<open_container> open;
  begin_value(value, text, writer, open);
  while (!open.empty()) {
    open_container& top = open.back();
    if (top.next == top.container->cend()) {
      text += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) text += ',';
    if (top.container->is_object()) {
      writer.dump(json(top.next.key()), false, false, 0);
      text += ':';
    }
    const json& element = *top.next++;  // before begin_value, which may move `top`
    begin_value(element, text, writer, open);
  }
  return text;
}

}  // namespace plumo
