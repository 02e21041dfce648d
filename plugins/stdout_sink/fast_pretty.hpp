// Pretty-printing the plain JSON that packet details usually hold, without a tree of values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::stdout_sink {

// Working room of pretty_print_simple, kept from call to call so that printing stops
// allocating once it has grown; it carries nothing from one call to the next.
struct pretty_scratch {
  // A value of the text: a scalar's bytes as written (strings with their quotes) or a
  // container's opening bracket; `end` is the index of the first token after the value.
  struct token {
    uint32_t begin = 0;
    uint32_t size = 0;
    uint32_t end = 0;
    char kind = 0;  // '[' an array, '{' an object, anything else a scalar
  };
  // An object member while its object is printed: the key without quotes, its value token.
  struct member {
    std::string_view key;
    uint32_t value = 0;
  };
  std::vector<token> tokens;  // an object's members as key token, value token
  std::vector<uint32_t> open;
  std::vector<member> members;
};

// Appends to `out` the JSON text `text` pretty-printed exactly as the JSON library's
// dump(2, ' ', false, strict) prints its parsed value, and returns true, when `text` is one JSON
// value with white space around and between its tokens and made only of objects whose keys hold
// no escape, arrays, true, false, null, integers of at most 18 digits other than -0, and strings
// of printable ASCII with no escape but \" \\ \b \f \n \r \t. Returns false for any other text
// (invalid JSON included), leaving unspecified text appended to `out`. Recurses once per level
// of nesting, so the caller bounds the nesting first. Throws only std::bad_alloc.
bool pretty_print_simple(std::string_view text, pretty_scratch& scratch, std::string& out);

}  // namespace plumo::stdout_sink
