// DNS messages: the header, the questions and the answers, names followed through compression.
#include "address_text.hpp"
#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

constexpr size_t dns_header = 12;
constexpr size_t max_name_wire = 255;  // a name's longest encoding, the final zero included
constexpr uint16_t type_a = 1;
constexpr uint16_t type_ns = 2;
constexpr uint16_t type_cname = 5;
constexpr uint16_t type_ptr = 12;
constexpr uint16_t type_aaaa = 28;

// A name in dotted text (labels as they are; the root as "."), and where it ended in the message.
struct dns_name {
  char text[max_name_wire + 1];
  size_t size = 0;
  size_t end = 0;  // just past the name where it started: its last label or its first pointer

  std::string_view view() const { return {text, size}; }
};

bool append_label(dns_name& name, byte_view label, size_t& wire) {
  wire += label.size + 1;
  if (wire + 1 > max_name_wire) return false;
  if (name.size != 0) name.text[name.size++] = '.';
  std::copy(label.data, label.data + label.size, name.text + name.size);
  name.size += label.size;
  return true;
}

// Reads the name at `at`, following at most max_walk compression pointers; false when malformed.
bool read_name(byte_view message, size_t at, dns_name& name) {
  size_t wire = 0;
  unsigned jumps = 0;
  for (;;) {
    if (!message.has(at + 1)) return false;
    const uint8_t length = message.u8(at);
    if (length == 0) break;
    if ((length & 0xc0) == 0xc0) {
      if (!message.has(at + 2) || ++jumps > max_walk) return false;
      if (jumps == 1) name.end = at + 2;
      at = (length & 0x3fu) << 8 | message.u8(at + 1);
      continue;
    }
    if ((length & 0xc0) != 0 || !message.has(at + 1 + length)) return false;
    if (!append_label(name, message.from(at + 1).first(length), wire)) return false;
    at += 1 + length;
  }
  if (jumps == 0) name.end = at + 1;
  if (name.size == 0) name.text[name.size++] = '.';
  return true;
}

void write_header(decoder& d, byte_view message) {
  const uint16_t flags = message.be16(2);
  d.json.begin_object("dns");
  d.json.member("id", message.be16(0));
  d.json.member("flags", flags);
  d.json.key("query");
  d.json.boolean((flags & 0x8000) == 0);
  d.json.member("opcode", (flags >> 11) & 0xfu);
  d.json.member("rcode", flags & 0xfu);
  d.json.member("question_count", message.be16(4));
  d.json.member("answer_count", message.be16(6));
  d.json.member("authority_count", message.be16(8));
  d.json.member("additional_count", message.be16(10));
}

// One question at `at`, written; `at` moves past it. False when it runs past the message.
bool question(decoder& d, byte_view message, size_t& at) {
  dns_name name;
  if (!read_name(message, at, name) || !message.has(name.end + 4)) return false;
  d.json.begin_object();
  d.json.key("name");
  d.json.text(name.view());
  d.json.member("type", message.be16(name.end));
  d.json.member("class", message.be16(name.end + 2));
  d.json.end();
  at = name.end + 4;
  return true;
}

// The data of the answer types shown: an address or a name.
bool answer_data(decoder& d, byte_view message, uint16_t type, byte_view data, size_t data_at) {
  if (type == type_a && data.size == 4) {
    ipv4_member(d, "address", data.data);
  } else if (type == type_aaaa && data.size == 16) {
    d.json.member_text("address", ipv6_text(data.data).view());
  } else if (type == type_cname || type == type_ns || type == type_ptr) {
    dns_name name;
    if (!read_name(message, data_at, name)) return false;
    d.json.key("target");  // not "name": the answer's owner name has that key
    d.json.text(name.view());
  }
  return true;
}

bool answer(decoder& d, byte_view message, size_t& at) {
  dns_name name;
  if (!read_name(message, at, name) || !message.has(name.end + 10)) return false;
  const size_t data_at = name.end + 10;
  const uint16_t data_length = message.be16(name.end + 8);
  if (!message.has(data_at + data_length)) return false;
  const uint16_t type = message.be16(name.end);
  d.json.begin_object();
  d.json.key("name");
  d.json.text(name.view());
  d.json.member("type", type);
  d.json.member("class", message.be16(name.end + 2));
  d.json.member("ttl", message.be32(name.end + 4));
  d.json.member("data_length", data_length);
  if (!answer_data(d, message, type, message.from(data_at).first(data_length), data_at)) {
    return false;
  }
  d.json.end();
  at = data_at + data_length;
  return true;
}

using record_reader = bool (*)(decoder&, byte_view, size_t&);

// Up to max_walk records of one section; false when one runs past the message.
bool section(decoder& d, const char* name, uint16_t count, byte_view message, size_t& at,
             record_reader read) {
  if (count == 0) return true;
  d.json.begin_array(name);
  for (unsigned i = 0; i < count && i < max_walk; ++i) {
    if (!read(d, message, at)) return false;
  }
  d.json.end();
  return true;
}

}  // namespace

void decode_dns(decoder& d, byte_view bytes, bool stream) {
  if (stream) {
    if (!bytes.has(2)) return d.stop("dns");
    bytes = bytes.from(2).first(bytes.be16(0));
  }
  if (!bytes.has(dns_header)) return d.stop("dns");
  write_header(d, bytes);
  size_t at = dns_header;
  const uint16_t questions = bytes.be16(4);
  if (!section(d, "questions", questions, bytes, at, question)) return d.stop("dns");
  if (questions > max_walk) return d.json.end();
  if (!section(d, "answers", bytes.be16(6), bytes, at, answer)) return d.stop("dns");
  d.json.end();
}

}  // namespace plumo::pcap_source
