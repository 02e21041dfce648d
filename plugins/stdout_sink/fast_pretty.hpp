// Pretty-printing the plain JSON that packet details usually hold, without a tree of values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::stdout_sink {

// A JSON text of the plain kind that packet details usually hold, split into tokens so that it
// can be pretty-printed exactly as the JSON library's dump(2, ' ', false, strict) prints its
// parsed value, without building that value. Plain means one JSON value, with white space
// around and between its tokens, made only of objects whose keys hold no escape, arrays, true,
// false, null, integers of at most 18 digits other than -0, and strings of printable ASCII
// with no escape but \" \\ \b \f \n \r \t. Its room is kept from text to text, so that it
// stops allocating once it has grown; it carries nothing from one text to the next.
class plain_json {
 public:
  // A value of the text: a scalar's bytes as written (strings with their quotes) or a
  // container's opening bracket; `end` is the index of the first token after the value.
  struct token {
    uint32_t begin = 0;
    uint32_t size = 0;
    uint32_t end = 0;
    char kind = 0;  // '[' an array, '{' an object, anything else a scalar
  };
  // An object member while its object is printed: the key without quotes and its first
  // bytes as a number, for sorting, and its value token.
  struct member {
    uint64_t prefix = 0;
    std::string_view key;
    uint32_t value = 0;
  };

  // Reads `text`, which must outlive the use of what is read. Returns false, when the text is
  // not plain (invalid JSON included) or nested deeper than `max_depth` levels of arrays and
  // objects. Never recurses; throws only std::bad_alloc.
  bool read(std::string_view text, size_t max_depth);

  // The deepest nesting of arrays and objects in the text last read and accepted.
  size_t depth() const noexcept { return depth_; }

  // The room that write_pretty() needs: at least the size of the text last read and accepted,
  // pretty-printed, and some slack that it may overwrite.
  size_t pretty_bound() const noexcept { return bound_ + 16; }

  // Writes the text last read and accepted, pretty-printed, at `out`, which has room for
  // pretty_bound() bytes; returns the end of what it wrote. Recurses once per level of
  // nesting. Throws only std::bad_alloc.
  char* write_pretty(char* out);

  // Appends the text last read and accepted, pretty-printed, to `out`, as write_pretty() does.
  void append_pretty(std::string& out);

 private:
  std::string_view text_;
  size_t depth_ = 0;
  size_t bound_ = 0;             // at least the size of the pretty-printed text
  std::vector<token> tokens_;    // an object's members as key token, value token
  std::vector<uint32_t> open_;   // the containers being read
  std::vector<member> members_;  // the members of the objects being printed
};

}  // namespace plumo::stdout_sink
