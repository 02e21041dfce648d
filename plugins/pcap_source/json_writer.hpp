// Writes JSON text straight into a reused buffer: members, arrays, numbers, escaped strings.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plumo::pcap_source {

class json_writer {
 public:
  explicit json_writer(fmt::memory_buffer& out) : out_(out) {}

  // `name` is a plain ASCII identifier; it is written as it is.
  void key(std::string_view name) {
    separate();
    out_.push_back('"');
    append(name);
    append("\":");
    comma_ = false;
  }
  void begin_object() { open('{', '}'); }
  void begin_array() { open('[', ']'); }
  void end() {
    out_.push_back(closers_[--depth_]);
    comma_ = true;
  }
  void number(uint64_t value) {
    separate();
    const fmt::format_int text(value);
    out_.append(text.data(), text.data() + text.size());
  }
  void boolean(bool value) {
    separate();
    append(value ? std::string_view("true") : std::string_view("false"));
  }
  // Any bytes: quotes, backslashes and control characters escaped, bytes from 0x7f on written as
  // the code points U+007F..U+00FF, so the text stays valid UTF-8 whatever the input.
  void text(std::string_view bytes);
  // Text known to need no escaping (addresses, fixed names).
  void plain_text(std::string_view ascii) {
    separate();
    out_.push_back('"');
    append(ascii);
    out_.push_back('"');
  }
  // The buffer, for a value its caller writes itself.
  fmt::memory_buffer& raw_value() {
    separate();
    return out_;
  }
  void member(std::string_view name, uint64_t value) {
    key(name);
    number(value);
  }
  void member_text(std::string_view name, std::string_view ascii) {
    key(name);
    plain_text(ascii);
  }
  void begin_object(std::string_view name) {
    key(name);
    begin_object();
  }
  void begin_array(std::string_view name) {
    key(name);
    begin_array();
  }
  // Closes every open object and array deeper than `depth` (1 is the outermost object's inside).
  void close_to(size_t depth) {
    while (depth_ > depth) end();
  }
  size_t depth() const { return depth_; }

 private:
  static constexpr size_t max_depth = 8;

  void separate() {
    if (comma_) out_.push_back(',');
    comma_ = true;
  }
  void open(char opener, char closer) {
    separate();
    out_.push_back(opener);
    closers_[depth_++] = closer;
    comma_ = false;
  }
  void append(std::string_view text) { out_.append(text.data(), text.data() + text.size()); }

  fmt::memory_buffer& out_;
  bool comma_ = false;
  size_t depth_ = 0;
  char closers_[max_depth] = {};
};

}  // namespace plumo::pcap_source
