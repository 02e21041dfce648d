// The subject a packet is published on: a template whose {packet_type} and {format} are filled
// in from the packet, checked so that a packet cannot name a wildcard or an empty token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumo::nats_sink {

inline constexpr const char* default_subject = "plumo.{packet_type}";

class subject_template {
 public:
  // Throws std::runtime_error (bad_subject_template_text) for a template that names another
  // placeholder, has a brace of its own, or would not make a valid subject to publish on.
  explicit subject_template(std::string_view text);

  // The subject for a packet's fields (either may be null when the template does not use it).
  // The last subject is kept, so a run of packets of one kind costs two comparisons. Throws
  // std::runtime_error (field_not_a_token_text) for a field that is not one subject token.
  const std::string& subject_for(const char* packet_type, const char* format);

  bool uses_fields() const noexcept { return fields_ != 0; }

 private:
  enum class piece_kind { text, packet_type, format };
  struct piece {
    piece_kind kind;
    std::string text;
  };

  void fill(const char* packet_type, const char* format);

  std::vector<piece> pieces_;
  unsigned fields_ = 0;  // a bit per field the template uses
  bool filled_ = false;
  std::string last_packet_type_;
  std::string last_format_;
  std::string subject_;
};

// True when `subject` can be published on: dot-separated tokens, none empty, none holding white
// space, a control byte, or a wildcard ('*', '>').
bool is_publish_subject(std::string_view subject) noexcept;

// True when the published `subject` falls under `pattern`, a stream subject that may hold the
// wildcards '*' (one token) and '>' (the rest, at least one token).
bool subject_matches(std::string_view pattern, std::string_view subject) noexcept;

}  // namespace plumo::nats_sink
