// Pretty-printing plain JSON in the JSON library's dump(2) layout from a flat list of tokens.
#include "fast_pretty.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace plumo::stdout_sink {
namespace {

using token = plain_json::token;
using member = plain_json::member;

// Integers longer than this might not fit the library's 64-bit integers, which print them
// differently (as floating point); 18 digits always fit.
constexpr size_t max_integer_digits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that a string holds as they are and the library writes back as they are: printable
// ASCII but the quote and the backslash.
struct plain_bytes {
  bool table[256] = {};
  constexpr plain_bytes() {
    for (int byte = 0x20; byte < 0x7f; ++byte) table[byte] = byte != '"' && byte != '\\';
  }
};
constexpr plain_bytes plain;

// The first byte from `at` on that is not plain, sixteen bytes at a time as long as they last.
size_t plain_end(std::string_view text, size_t at) {
  const __m128i space = _mm_set1_epi8(0x1f);
  const __m128i delete_byte = _mm_set1_epi8(0x7f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed comparisons: bytes from 0x80 on count as negative, below the space.
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, space), _mm_cmplt_epi8(bytes, delete_byte));
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    const auto others =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable))) ^ 0xffffu;
    if (others != 0) return at + static_cast<size_t>(__builtin_ctz(others));
  }
  while (at < text.size() && plain.table[static_cast<unsigned char>(text[at])]) ++at;
  return at;
}

// Escapes that the library writes back exactly as they were read.
bool is_kept_escape(char c) {
  return c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

// Splits a text into tokens while checking its grammar, without recursion.
class tokenizer {
 public:
  tokenizer(std::string_view text, size_t max_depth, std::vector<token>& tokens,
            std::vector<uint32_t>& open)
      : text_(text), max_depth_(max_depth), tokens_(tokens), open_(open) {
    tokens_.clear();
    open_.clear();
  }

  // Once run() has accepted the text: at least the size of the pretty-printed text, and the
  // deepest nesting.
  size_t bound() const { return bound_; }
  size_t depth() const { return depth_; }

  bool run() {
    for (;;) {
      skip_space();
      if (state_ == state::after && open_.empty()) return at_ == text_.size();
      const bool ok = state_ == state::value ? value() : state_ == state::key ? key() : next();
      if (!ok) return false;
    }
  }

 private:
  enum class state { value, key, after };

  // The byte at `at`, or NUL past the end, which starts no token either.
  char peek(size_t at) const { return at < text_.size() ? text_[at] : '\0'; }

  void skip_space() {
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  // Counts, besides the token's bytes, room for a line of its own: line feed, indentation,
  // quotes, ": " and a comma.
  void push(char kind, size_t end) {
    bound_ += end - at_ + 2 * open_.size() + 4;
    const auto index = static_cast<uint32_t>(tokens_.size());
    tokens_.push_back(
        {static_cast<uint32_t>(at_), static_cast<uint32_t>(end - at_), index + 1, kind});
    at_ = end;
  }

  bool value() {
    const char c = peek(at_);
    if (c == '{' || c == '[') return open(c);
    if (c == '"') return scalar(string_end(false));
    if (c == '-' || is_digit(c)) return scalar(integer_end());
    if (c == 't') return scalar(literal_end("true"));
    if (c == 'f') return scalar(literal_end("false"));
    if (c == 'n') return scalar(literal_end("null"));
    return false;
  }

  bool scalar(size_t end) {
    if (end == 0) return false;
    push('"', end);
    state_ = state::after;
    return true;
  }

  bool open(char bracket) {
    if (open_.size() == max_depth_) return false;
    bound_ += 2 * open_.size() + 2;  // the line of the closing bracket
    open_.push_back(static_cast<uint32_t>(tokens_.size()));
    depth_ = std::max(depth_, open_.size());
    push(bracket, at_ + 1);
    skip_space();
    const char closing = bracket == '{' ? '}' : ']';
    if (peek(at_) == closing) return close(closing);
    state_ = bracket == '{' ? state::key : state::value;
    return true;
  }

  bool close(char closing) {
    token& container = tokens_[open_.back()];
    if (closing != (container.kind == '{' ? '}' : ']')) return false;
    container.end = static_cast<uint32_t>(tokens_.size());
    open_.pop_back();
    ++at_;
    state_ = state::after;
    return true;
  }

  bool key() {
    const size_t end = peek(at_) == '"' ? string_end(true) : 0;
    if (end == 0) return false;
    push('"', end);
    skip_space();
    if (peek(at_) != ':') return false;
    ++at_;
    state_ = state::value;
    return true;
  }

  // After a value inside a container: a comma and the next member or element, or the end.
  bool next() {
    const char c = peek(at_);
    if (c == '}' || c == ']') return close(c);
    if (c != ',') return false;
    ++at_;
    state_ = tokens_[open_.back()].kind == '{' ? state::key : state::value;
    return true;
  }

  // One past the closing quote of the string at `at_`, or 0 when it holds anything else than
  // printable ASCII and the kept escapes (or, for a key, any escape at all).
  size_t string_end(bool key) const {
    size_t at = at_ + 1;
    for (;;) {
      at = plain_end(text_, at);
      const char c = peek(at);
      if (c == '"') return at + 1;
      if (c != '\\' || key || !is_kept_escape(peek(at + 1))) return 0;
      at += 2;
    }
  }

  // One past the integer at `at_`, or 0 when it is not one that prints as it is written.
  size_t integer_end() const {
    size_t at = at_ + (text_[at_] == '-' ? 1 : 0);
    const size_t first = at;
    if (peek(at) == '0') {
      if (at != at_) return 0;  // -0 prints as 0
      return at + 1;
    }
    while (is_digit(peek(at))) ++at;
    if (at == first || at - first > max_integer_digits) return 0;
    return at;
  }

  size_t literal_end(std::string_view literal) const {
    return text_.substr(at_, literal.size()) == literal ? at_ + literal.size() : 0;
  }

  std::string_view text_;
  size_t max_depth_;
  std::vector<token>& tokens_;
  std::vector<uint32_t>& open_;
  size_t at_ = 0;
  size_t bound_ = 0;
  size_t depth_ = 0;
  state state_ = state::value;
};

// A key's first eight bytes, big-endian, padded with zero bytes: as no key holds a zero byte,
// these prefixes order keys as their bytes do, and equal prefixes of keys of at most eight
// bytes mean equal keys.
// `readable` is how many bytes from the key's start on may be read.
member make_member(std::string_view key, size_t readable, uint32_t value) {
  uint64_t prefix = 0;
  const size_t size = std::min<size_t>(key.size(), 8);
  if (readable >= 8) {
    std::memcpy(&prefix, key.data(), 8);
    prefix = __builtin_bswap64(prefix);
    // Only the key's own bytes (shifting by 64 bits would be undefined).
    if (size < 8) prefix = size == 0 ? 0 : prefix & ~uint64_t{0} << (64 - 8 * size);
    return {prefix, key, value};
  }
  for (size_t at = 0; at < size; ++at) {
    prefix |= uint64_t{static_cast<unsigned char>(key[at])} << (56 - 8 * at);
  }
  return {prefix, key, value};
}

// Orders keys with equal prefixes by their bytes after the first eight.
int compare_tails(std::string_view a, std::string_view b) {
  if (a.size() <= 8 && b.size() <= 8) return 0;
  return a.substr(std::min<size_t>(a.size(), 8)).compare(b.substr(std::min<size_t>(b.size(), 8)));
}

// Objects up to this many members are sorted by insertion, larger ones by std::sort.
constexpr size_t insertion_sort_limit = 32;

// Writes tokens in the library's layout (two spaces per level, a closing bracket on a line of
// its own at its container's level) into room the tokenizer's bound measured.
class printer {
 public:
  printer(std::string_view text, const std::vector<token>& tokens, std::vector<member>& members,
          char* out)
      : text_(text), tokens_(tokens), members_(members), out_(out) {
    members_.clear();
  }

  char* end() const { return out_; }

  void value(uint32_t at, size_t depth) {
    const token& t = tokens_[at];
    if (t.kind == '[') return array(at, depth);
    if (t.kind == '{') return object(at, depth);
    put_text(text_.substr(t.begin, t.size));
  }

 private:
  void put(std::string_view bytes) {
    std::memcpy(out_, bytes.data(), bytes.size());
    out_ += bytes.size();
  }

  // Bytes of the text: short ones take one fixed-size copy, which may overwrite the room's
  // slack, when the text has sixteen bytes to read from their start on.
  void put_text(std::string_view bytes) {
    if (bytes.size() <= 16 && text_.data() + text_.size() - bytes.data() >= 16) {
      std::memcpy(out_, bytes.data(), 16);
      out_ += bytes.size();
      return;
    }
    put(bytes);
  }

  void put(char c) { *out_++ = c; }

  // Shallow lines take one fixed-size copy of spaces, which may overwrite the room's slack.
  void new_line(size_t depth) {
    static constexpr char spaces[17] = "                ";
    put('\n');
    if (2 * depth <= 16) {
      std::memcpy(out_, spaces, 16);
    } else {
      std::memset(out_, ' ', 2 * depth);
    }
    out_ += 2 * depth;
  }

  void array(uint32_t at, size_t depth) {
    const uint32_t end = tokens_[at].end;
    if (end == at + 1) return put("[]");
    put('[');
    for (uint32_t element = at + 1; element < end;) {
      new_line(depth + 1);
      value(element, depth + 1);
      element = tokens_[element].end;
      if (element < end) put(',');
    }
    new_line(depth);
    put(']');
  }

  static int compare_keys(const member& a, const member& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return compare_tails(a.key, b.key);
  }

  // Sorts the members from `first` on by key; equal keys stay in the order they were written.
  void sort_members(size_t first) {
    member* const list = members_.data();
    const size_t size = members_.size();
    if (size - first > insertion_sort_limit) {
      return std::sort(list + first, list + size, [this](const member& a, const member& b) {
        const int order = compare_keys(a, b);
        return order < 0 || (order == 0 && a.value < b.value);
      });
    }
    for (size_t at = first + 1; at < size; ++at) {
      const member moved = list[at];
      size_t to = at;
      for (; to > first && compare_keys(moved, list[to - 1]) < 0; --to) list[to] = list[to - 1];
      list[to] = moved;
    }
  }

  // Prints the sorted members from `first` on and keeps, of equal keys, the last one
  // written, as the library's map does.
  void members(size_t first, size_t depth) {
    const size_t last = members_.size();
    for (size_t index = first; index < last; ++index) {
      const member m = members_[index];  // a copy: nested objects may move the list
      if (index + 1 < last && compare_keys(m, members_[index + 1]) == 0) continue;
      new_line(depth + 1);
      put('"');
      put_text(m.key);
      put("\": ");
      value(m.value, depth + 1);
      if (index + 1 < last) put(',');
    }
  }

  void object(uint32_t at, size_t depth) {
    const uint32_t end = tokens_[at].end;
    if (end == at + 1) return put("{}");
    const size_t first = members_.size();
    for (uint32_t key = at + 1; key < end; key = tokens_[key + 1].end) {
      members_.push_back(make_member(text_.substr(tokens_[key].begin + 1, tokens_[key].size - 2),
                                     text_.size() - tokens_[key].begin - 1, key + 1));
    }
    sort_members(first);
    put('{');
    members(first, depth);
    members_.resize(first);
    new_line(depth);
    put('}');
  }

  std::string_view text_;
  const std::vector<token>& tokens_;
  std::vector<member>& members_;
  char* out_;
};

}  // namespace

bool plain_json::read(std::string_view text, size_t max_depth) {
  text_ = {};
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return false;
  tokenizer scan(text, max_depth, tokens_, open_);
  if (!scan.run()) return false;
  text_ = text;
  depth_ = scan.depth();
  bound_ = scan.bound();
  return true;
}

char* plain_json::write_pretty(char* out) {
  printer print(text_, tokens_, members_, out);
  print.value(0, 0);
  return print.end();
}

void plain_json::append_pretty(std::string& out) {
  const size_t start = out.size();
  out.resize(start + pretty_bound());
  char* end = write_pretty(out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace plumo::stdout_sink
