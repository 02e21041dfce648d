// Filling in subject templates and matching subjects against a stream's subjects.
#include "subject_template.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "nats_sink_messages.hpp"

namespace plumo::nats_sink {
namespace {

constexpr std::string_view placeholder_packet_type = "{packet_type}";
constexpr std::string_view placeholder_format = "{format}";
// Bits of fields_, one per placeholder, so subject_for compares only the fields the template uses.
constexpr unsigned uses_packet_type = 1;
constexpr unsigned uses_format = 2;

bool is_token_byte(char byte) noexcept {
  const auto value = static_cast<unsigned char>(byte);
  // Bytes above 0x7F pass, so UTF-8 text can appear in a token; the space, control bytes, DEL, the
  // dot and both wildcards cannot.
  return value > 0x20 && value != 0x7F && byte != '.' && byte != '*' && byte != '>';
}

// The next token of `text` from `at` (moved past it and its dot).
std::string_view next_token(std::string_view text, size_t& at) noexcept {
  const size_t dot = text.find('.', at);
  const size_t end = dot == std::string_view::npos ? text.size() : dot;
  const std::string_view token = text.substr(at, end - at);
  // At the last token `at` becomes size + 1, which is what ends the loops that test at <= size;
  // "a." yields "a", then an empty token at position 2.
  at = end + 1;
  return token;
}

const char* checked_field(const char* value, const char* name) {
  // A missing or empty field is reported as "(none)" rather than by its value.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(fmt::format(field_not_a_token_text, name, "(none)"));
  }
  for (const char* byte = value; *byte != '\0'; ++byte) {
    if (!is_token_byte(*byte)) {
      throw std::runtime_error(fmt::format(field_not_a_token_text, name, std::string_view(value)));
    }
  }
  return value;
}

bool same(const std::string& kept, const char* value) noexcept {
  // A null value never equals the kept text, so a field that turns null forces a refill, which
  // then throws.
  return value != nullptr && std::strcmp(kept.c_str(), value) == 0;
}

}  // namespace

subject_template::subject_template(std::string_view text) {
  // Each placeholder stands in the probe as a single 'x', so the template is checked as a subject
  // whose fields are one token each: "plumo.{packet_type}" probes as "plumo.x".
  std::string probe;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, placeholder_packet_type.size(), placeholder_packet_type) == 0) {
      pieces_.push_back({piece_kind::packet_type, {}});
      fields_ |= uses_packet_type;
      at += placeholder_packet_type.size();
      probe += 'x';
    } else if (text.compare(at, placeholder_format.size(), placeholder_format) == 0) {
      pieces_.push_back({piece_kind::format, {}});
      fields_ |= uses_format;
      at += placeholder_format.size();
      probe += 'x';
    } else if (text[at] == '{' || text[at] == '}') {
      throw std::runtime_error(fmt::format(bad_subject_template_text, text));
    } else {
      // Consecutive literal bytes are gathered into one text piece.
      if (pieces_.empty() || pieces_.back().kind != piece_kind::text) {
        pieces_.push_back({piece_kind::text, {}});
      }
      pieces_.back().text += text[at];
      probe += text[at++];
    }
  }
  if (!is_publish_subject(probe)) {
    throw std::runtime_error(fmt::format(bad_subject_template_text, text));
  }
}

const std::string& subject_template::subject_for(const char* packet_type, const char* format) {
  // A field the template does not use is not compared, so it may be null.
  const bool same_fields =
      filled_ && ((fields_ & uses_packet_type) == 0 || same(last_packet_type_, packet_type)) &&
      ((fields_ & uses_format) == 0 || same(last_format_, format));
  if (!same_fields) fill(packet_type, format);
  return subject_;
}

void subject_template::fill(const char* packet_type, const char* format) {
  // Cleared first so that if a field check throws, the next call refills instead of returning the
  // old subject.
  filled_ = false;
  if (fields_ & uses_packet_type) last_packet_type_ = checked_field(packet_type, "packet_type");
  if (fields_ & uses_format) last_format_ = checked_field(format, "format");
  subject_.clear();
  for (const piece& part : pieces_) {
    switch (part.kind) {
      case piece_kind::text:
        subject_ += part.text;
        break;
      case piece_kind::packet_type:
        subject_ += last_packet_type_;
        break;
      case piece_kind::format:
        subject_ += last_format_;
        break;
    }
  }
  filled_ = true;
}

bool is_publish_subject(std::string_view subject) noexcept {
  if (subject.empty()) return false;
  // Every token must be non-empty, which rejects a leading, trailing or doubled dot.
  for (size_t at = 0; at <= subject.size();) {
    const std::string_view token = next_token(subject, at);
    if (token.empty()) return false;
    for (const char byte : token) {
      if (!is_token_byte(byte)) return false;
    }
  }
  return true;
}

bool subject_matches(std::string_view pattern, std::string_view subject) noexcept {
  size_t pattern_at = 0;
  size_t subject_at = 0;
  // Tokens are taken in step: "a.*" matches "a.b"; "a.>" matches "a.b.c" at the '>'; "a.>" against
  // "a" stops with the subject used up and the pattern not, so it is false and '>' needs at least
  // one token.
  while (pattern_at <= pattern.size() && subject_at <= subject.size()) {
    const std::string_view wanted = next_token(pattern, pattern_at);
    const std::string_view token = next_token(subject, subject_at);
    if (wanted == ">") return true;
    if (wanted != "*" && wanted != token) return false;
  }
  return pattern_at > pattern.size() && subject_at > subject.size();
}

}  // namespace plumo::nats_sink
