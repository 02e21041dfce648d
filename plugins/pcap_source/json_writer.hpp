// Writes JSON text into a reused buffer: members, arrays, numbers, escaped strings. Small writes
// gather in a chunk on the stack and reach the buffer in a few large appends.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace plumo::pcap_source {

class json_writer {
 public:
  explicit json_writer(fmt::memory_buffer& out) : out_(out) {}
  json_writer(const json_writer&) = delete;
  json_writer& operator=(const json_writer&) = delete;

  // `name` is a plain ASCII identifier; it is written as it is. A literal's length is known
  // here, so copying it needs no call.
  template <size_t size>
  void key(const char (&name)[size]) {
    separate();
    room(size + 2);
    chunk_[used_++] = '"';
    std::memcpy(chunk_ + used_, name, size - 1);
    used_ += size - 1;
    chunk_[used_++] = '"';
    chunk_[used_++] = ':';
    comma_ = false;
  }
  void key(std::string_view name) {
    separate();
    put('"');
    put(name);
    put("\":");
    comma_ = false;
  }
  void begin_object() { open('{', '}'); }
  void begin_array() { open('[', ']'); }
  void end() {
    put(closers_[--depth_]);
    comma_ = true;
  }
  void number(uint64_t value) {
    separate();
    put_number(value);
  }
  void boolean(bool value) {
    separate();
    put(value ? std::string_view("true") : std::string_view("false"));
  }
  // Any bytes: quotes, backslashes and control characters escaped, bytes from 0x7f on written as
  // the code points U+007F..U+00FF, so the text stays valid UTF-8 whatever the input.
  void text(std::string_view bytes);
  // Text known to need no escaping (addresses, fixed names).
  void plain_text(std::string_view ascii) {
    separate();
    put('"');
    put(ascii);
    put('"');
  }
  // Text needing no escaping that `write(at)` puts down straight into the chunk and counts; it may
  // overwrite up to `most` bytes from `at`.
  template <typename write_function>
  void plain_text_from(size_t most, write_function write) {
    separate();
    room(most + 2);
    chunk_[used_++] = '"';
    used_ += write(chunk_ + used_);
    chunk_[used_++] = '"';
  }
  template <typename name_type>
  void member(const name_type& name, uint64_t value) {
    key(name);
    number(value);
  }
  template <typename name_type>
  void member_text(const name_type& name, std::string_view ascii) {
    key(name);
    plain_text(ascii);
  }
  template <typename name_type>
  void begin_object(const name_type& name) {
    key(name);
    begin_object();
  }
  template <typename name_type>
  void begin_array(const name_type& name) {
    key(name);
    begin_array();
  }
  // Closes every open object and array deeper than `depth` (1 is the outermost object's inside).
  void close_to(size_t depth) {
    while (depth_ > depth) end();
  }
  // Hands what is gathered to the buffer; call once the text is complete.
  void flush() {
    out_.append(chunk_, chunk_ + used_);
    used_ = 0;
  }

  // Pieces of a string value its caller composes itself; none of them escapes anything.
  void begin_plain_text() {
    separate();
    put('"');
  }
  void put(char c) {
    room(1);
    chunk_[used_++] = c;
  }
  void put(std::string_view ascii) {
    if (ascii.size() > chunk_size) return big_put(ascii);
    room(ascii.size());
    std::memcpy(chunk_ + used_, ascii.data(), ascii.size());
    used_ += ascii.size();
  }
  void put_number(uint64_t value);
  // `value` with leading zeros up to `width` digits (at most 20).
  void put_padded(uint64_t value, size_t width);

 private:
  static constexpr size_t max_depth = 8;
  static constexpr size_t chunk_size = 512;

  void put_long(uint64_t value, size_t width);
  void room(size_t count) {
    if (used_ + count > chunk_size) flush();
  }
  void big_put(std::string_view text) {
    flush();
    out_.append(text.data(), text.data() + text.size());
  }
  void separate() {
    if (comma_) put(',');
    comma_ = true;
  }
  void open(char opener, char closer) {
    separate();
    put(opener);
    closers_[depth_++] = closer;
    comma_ = false;
  }

  fmt::memory_buffer& out_;
  bool comma_ = false;
  size_t depth_ = 0;
  char closers_[max_depth] = {};
  size_t used_ = 0;
  char chunk_[chunk_size];
};

}  // namespace plumo::pcap_source
