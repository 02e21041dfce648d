// Pretty-printing plain JSON in the JSON library's dump(2) layout from a flat list of tokens.
#include "fast_pretty.hpp"

#include <algorithm>
#include <limits>

namespace plumo::stdout_sink {
namespace {

using token = pretty_scratch::token;
using member = pretty_scratch::member;

// Integers longer than this might not fit the library's 64-bit integers, which print them
// differently (as floating point); 18 digits always fit.
constexpr size_t max_integer_digits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Escapes that the library writes back exactly as they were read.
bool is_kept_escape(char c) {
  return c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

// Splits a text into tokens while checking its grammar, without recursion.
class tokenizer {
 public:
  tokenizer(std::string_view text, pretty_scratch& scratch)
      : text_(text), tokens_(scratch.tokens), open_(scratch.open) {
    tokens_.clear();
    open_.clear();
  }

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
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  void push(char kind, size_t end) {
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
    open_.push_back(static_cast<uint32_t>(tokens_.size()));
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
    for (size_t at = at_ + 1; at < text_.size(); ++at) {
      const auto byte = static_cast<unsigned char>(text_[at]);
      if (byte == '"') return at + 1;
      if (byte < 0x20 || byte >= 0x7f) return 0;
      if (byte != '\\') continue;
      if (key || !is_kept_escape(peek(at + 1))) return 0;
      ++at;
    }
    return 0;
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
  std::vector<token>& tokens_;
  std::vector<uint32_t>& open_;
  size_t at_ = 0;
  state state_ = state::value;
};

bool key_order(const member& a, const member& b) {
  const int order = a.key.compare(b.key);
  return order < 0 || (order == 0 && a.value < b.value);
}

// Sorts the members from `first` on by key and keeps, of equal keys, the last one written, as
// the library's map does; returns the new end.
size_t sort_members(std::vector<member>& members, size_t first) {
  std::sort(members.begin() + static_cast<std::ptrdiff_t>(first), members.end(), key_order);
  size_t kept = first;
  for (size_t at = first; at < members.size(); ++at) {
    if (at + 1 < members.size() && members[at + 1].key == members[at].key) continue;
    members[kept++] = members[at];
  }
  members.resize(kept);
  return kept;
}

// Writes tokens in the library's layout: two spaces per level, the closing bracket on a line
// of its own at its container's level.
class printer {
 public:
  printer(std::string_view text, pretty_scratch& scratch, std::string& out)
      : text_(text), tokens_(scratch.tokens), members_(scratch.members), out_(out) {
    members_.clear();
  }

  void value(uint32_t at, size_t depth) {
    const token& t = tokens_[at];
    if (t.kind == '[') return array(at, depth);
    if (t.kind == '{') return object(at, depth);
    out_.append(text_.data() + t.begin, t.size);
  }

 private:
  void new_line(size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  void array(uint32_t at, size_t depth) {
    const uint32_t end = tokens_[at].end;
    if (end == at + 1) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    for (uint32_t element = at + 1; element < end;) {
      new_line(depth + 1);
      value(element, depth + 1);
      element = tokens_[element].end;
      if (element < end) out_.push_back(',');
    }
    new_line(depth);
    out_.push_back(']');
  }

  void object(uint32_t at, size_t depth) {
    const uint32_t end = tokens_[at].end;
    if (end == at + 1) {
      out_.append("{}");
      return;
    }
    const size_t first = members_.size();
    for (uint32_t key = at + 1; key < end; key = tokens_[key + 1].end) {
      members_.push_back({text_.substr(tokens_[key].begin + 1, tokens_[key].size - 2), key + 1});
    }
    const size_t last = sort_members(members_, first);
    out_.push_back('{');
    for (size_t index = first; index < last; ++index) {
      const member m = members_[index];  // a copy: nested objects may move the list
      new_line(depth + 1);
      out_.push_back('"');
      out_.append(m.key);
      out_.append("\": ");
      value(m.value, depth + 1);
      if (index + 1 < last) out_.push_back(',');
    }
    members_.resize(first);
    new_line(depth);
    out_.push_back('}');
  }

  std::string_view text_;
  const std::vector<token>& tokens_;
  std::vector<member>& members_;
  std::string& out_;
};

}  // namespace

bool pretty_print_simple(std::string_view text, pretty_scratch& scratch, std::string& out) {
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return false;
  if (!tokenizer(text, scratch).run()) return false;
  printer(text, scratch, out).value(0, 0);
  return true;
}

}  // namespace plumo::stdout_sink
