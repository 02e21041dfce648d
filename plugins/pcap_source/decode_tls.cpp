// The first TLS record of a segment: its header, a handshake's header, ClientHello and ServerHello.
#include "decode_layers.hpp"

namespace plumo::pcap_source {

namespace {

constexpr size_t record_header = 5;
constexpr size_t handshake_header = 4;
constexpr uint8_t content_handshake = 22;
constexpr uint8_t client_hello = 1;
constexpr uint8_t server_hello = 2;
constexpr uint16_t extension_server_name = 0;
constexpr uint16_t extension_supported_versions = 43;
constexpr size_t hello_random = 32;

// Content type 20..24 and version 3.0..3.4, as far as the bytes go; a short start needs the port.
bool plausible_record(byte_view bytes, bool tls_port) {
  if (!bytes.has(3) && !tls_port) return false;
  if (bytes.has(1) && (bytes.u8(0) < 20 || bytes.u8(0) > 24)) return false;
  if (bytes.has(2) && bytes.u8(1) != 3) return false;
  return !bytes.has(3) || bytes.u8(2) <= 4;
}

// What a hello tells, found before anything is written so the members come out in one order.
// Each view is set (non-null) once its field was read in full.
struct hello {
  byte_view version;
  byte_view cipher_suites;  // the ClientHello's list, or the ServerHello's one choice
  byte_view server_name;
  byte_view supported_versions;  // the ClientHello's list, or the ServerHello's one choice
  bool complete = false;         // every field up to the extensions' end was there
};

bool read(byte_reader& reader, byte_view& field, size_t count) {
  const byte_view bytes = reader.take(count);
  if (reader.ok()) field = bytes;
  return reader.ok();
}

// The first host name of a server_name extension.
void read_server_name(hello& fields, byte_view data) {
  byte_reader list(data);
  byte_reader names(list.take(list.be16()));
  for (unsigned i = 0; i < max_walk && names.ok() && !names.at_end(); ++i) {
    const uint8_t type = names.u8();
    const byte_view name = names.take(names.be16());
    if (type == 0 && names.ok()) {
      fields.server_name = name;
      return;
    }
  }
}

void read_supported_versions(hello& fields, byte_view data, bool client) {
  byte_reader reader(data);
  read(reader, fields.supported_versions, client ? reader.u8() : 2);
}

void read_extensions(hello& fields, byte_reader& reader, bool client) {
  byte_reader extensions(reader.take(reader.be16()));
  while (reader.ok() && extensions.ok() && !extensions.at_end()) {
    const uint16_t type = extensions.be16();
    const byte_view data = extensions.take(extensions.be16());
    if (!extensions.ok()) break;
    if (type == extension_server_name && client) read_server_name(fields, data);
    if (type == extension_supported_versions) read_supported_versions(fields, data, client);
  }
  fields.complete = reader.ok() && extensions.ok();
}

hello read_hello(byte_view body, bool client) {
  hello fields;
  byte_reader reader(body);
  if (!read(reader, fields.version, 2)) return fields;
  reader.take(hello_random);
  reader.take(reader.u8());  // session id
  if (!read(reader, fields.cipher_suites, client ? reader.be16() : 2)) return fields;
  reader.take(client ? reader.u8() : 1);  // compression methods
  if (!reader.ok()) return fields;
  fields.complete = true;
  if (!reader.at_end()) read_extensions(fields, reader, client);  // extensions are optional
  return fields;
}

void numbers(decoder& d, const char* name, byte_view list) {
  d.json.begin_array(name);
  for (size_t at = 0; at + 1 < list.size; at += 2) d.json.number(list.be16(at));
  d.json.end();
}

// Writes the hello's members; false when it was cut short.
bool write_hello(decoder& d, byte_view body, bool client) {
  const hello fields = read_hello(body, client);
  if (fields.version.data) d.json.member("version", fields.version.be16(0));
  if (fields.server_name.data) {
    d.json.key("server_name");
    d.json.text({reinterpret_cast<const char*>(fields.server_name.data), fields.server_name.size});
  }
  if (client && fields.supported_versions.data)
    numbers(d, "supported_versions", fields.supported_versions);
  if (client && fields.cipher_suites.data) numbers(d, "cipher_suites", fields.cipher_suites);
  if (!client && fields.cipher_suites.data)
    d.json.member("cipher_suite", fields.cipher_suites.be16(0));
  if (!client && fields.supported_versions.data) {
    d.json.member("supported_version", fields.supported_versions.be16(0));
  }
  return fields.complete;
}

// The handshake message's header, and a hello's fields; false when cut short.
bool write_handshake(decoder& d, byte_view fragment) {
  if (!fragment.has(handshake_header)) return false;
  const uint8_t type = fragment.u8(0);
  const uint32_t length = static_cast<uint32_t>(fragment.u8(1)) << 16 | fragment.be16(2);
  d.json.begin_object("handshake");
  d.json.member("type", type);
  d.json.member("length", length);
  const byte_view body = fragment.from(handshake_header).first(length);
  if (type == client_hello || type == server_hello) {
    // A hello split over records or segments is cut short here too.
    if (!write_hello(d, body, type == client_hello) || body.size < length) return false;
  }
  d.json.end();
  return true;
}

}  // namespace

void decode_tls(decoder& d, byte_view bytes, bool tls_port) {
  if (!plausible_record(bytes, tls_port)) return;
  if (!bytes.has(record_header)) return d.stop("tls");
  const uint16_t length = bytes.be16(3);
  d.json.begin_object("tls");
  d.json.member("content_type", bytes.u8(0));
  d.json.member("version", bytes.be16(1));
  d.json.member("length", length);
  if (bytes.u8(0) == content_handshake) {
    if (!write_handshake(d, bytes.from(record_header).first(length))) return d.stop("tls");
  }
  d.json.end();
}

}  // namespace plumo::pcap_source
