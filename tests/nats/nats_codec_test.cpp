// The pure parts of the NATS plug-ins: escaping texts for headers, subject templates and stream
// subject matching, and decoding a message's headers back into a packet.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "header_text.hpp"
#include "message_packet.hpp"
#include "nats_sink_messages.hpp"
#include "nats_source_messages.hpp"
#include "subject_template.hpp"

namespace {

namespace nats = plumo::nats;
using plumo::nats_sink::subject_template;

struct escape_case {
  std::string text;
  std::string escaped;
};

TEST(HeaderText, EscapesWhatAHeaderWouldLoseAndNothingElse) {
  const escape_case cases[] = {
      {"{\"file\":\"a.log\",\"line\":3}", "{\"file\":\"a.log\",\"line\":3}"},
      {"", "%"},
      {"50%", "50%25"},
      {"{\n  \"a\": 1\n}", "{%0A  \"a\": 1%0A}"},
      {" padded ", "%20padded%20"},
      {"\tx\t", "%09x%09"},
      {"inner  spaces", "inner  spaces"},
      {"cr\r\nlf", "cr%0D%0Alf"},
      {"del\x7f", "del%7F"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
      {" ", "%20"},
  };
  for (const escape_case& c : cases) {
    std::string escaped;
    nats::escape_header_text(c.text, escaped);
    EXPECT_EQ(escaped, c.escaped) << c.text;
    EXPECT_EQ(nats::header_safe(c.text), c.text == c.escaped) << c.text;
    std::string back;
    ASSERT_TRUE(nats::unescape_header_text(escaped, back)) << escaped;
    EXPECT_EQ(back, c.text);
  }
}

TEST(HeaderText, RefusesEscapesItNeverWrites) {
  for (const char* value : {"%", "50%", "%2", "%zz", "a%0", "%00", "%%"}) {
    std::string out;
    const bool read = nats::unescape_header_text(value, out);
    if (std::string(value) == "%") {
      EXPECT_TRUE(read);  // the empty text
      EXPECT_EQ(out, "");
    } else {
      EXPECT_FALSE(read) << value;
    }
  }
  std::string out;
  ASSERT_TRUE(nats::unescape_header_text("%7b%7D", out));
  EXPECT_EQ(out, "{}");
}

TEST(SubjectTemplate, FillsThePacketsFields) {
  subject_template both("trace.{packet_type}.{format}.v1");
  EXPECT_EQ(both.subject_for("network", "EN10MB"), "trace.network.EN10MB.v1");
  EXPECT_EQ(both.subject_for("network", "EN10MB"), "trace.network.EN10MB.v1");
  EXPECT_EQ(both.subject_for("network", "RAW"), "trace.network.RAW.v1");
  EXPECT_EQ(both.subject_for("ascii", "RAW"), "trace.ascii.RAW.v1");
  subject_template fixed("all.packets");
  EXPECT_FALSE(fixed.uses_fields());
  EXPECT_EQ(fixed.subject_for(nullptr, nullptr), "all.packets");
  subject_template glued("p-{packet_type}_{format}");
  EXPECT_EQ(glued.subject_for("a", "b"), "p-a_b");
}

TEST(SubjectTemplate, RefusesFieldsThatAreNotOneToken) {
  subject_template by_type("plumo.{packet_type}");
  for (const char* value : {"a.b", "a b", "*", ">", "", "tab\t", "x>"}) {
    try {
      by_type.subject_for(value, "f");
      ADD_FAILURE() << "accepted " << value;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be part of a subject"), std::string::npos);
    }
  }
  EXPECT_THROW(by_type.subject_for(nullptr, "f"), std::runtime_error);
  EXPECT_EQ(by_type.subject_for("ok", nullptr), "plumo.ok");  // format unused
}

TEST(SubjectTemplate, RefusesTemplatesThatMakeNoSubject) {
  for (const char* text : {"", "a..b", ".a", "a.", "a.*", "a.>", "{type}", "a.{packet_type", "a}",
                           "has space", "{packet_type}{", "a.{format}}"}) {
    EXPECT_THROW(subject_template{text}, std::runtime_error) << text;
  }
}

struct match_case {
  const char* pattern;
  const char* subject;
  bool matches;
};

TEST(SubjectMatching, FollowsTheWildcards) {
  const match_case cases[] = {
      {"plumo.>", "plumo.ascii", true},
      {"plumo.>", "plumo.a.b", true},
      {"plumo.>", "plumo", false},
      {"plumo.*", "plumo.ascii", true},
      {"plumo.*", "plumo.a.b", false},
      {"plumo.*.x", "plumo.a.x", true},
      {"plumo.*.x", "plumo.a.y", false},
      {"plumo.ascii", "plumo.ascii", true},
      {"plumo.ascii", "plumo.asciii", false},
      {"plumo.ascii", "plumo", false},
      {">", "anything.at.all", true},
      {"*", "one", true},
      {"*", "one.two", false},
      {"a.b", "a.b.c", false},
  };
  for (const match_case& c : cases) {
    EXPECT_EQ(plumo::nats_sink::subject_matches(c.pattern, c.subject), c.matches)
        << c.pattern << " vs " << c.subject;
  }
}

TEST(PacketDecoder, GivesBackEveryField) {
  plumo::nats_source::packet_decoder decoder;
  const char body[] = "payload";
  const plumo::nats_source::packet_headers headers{
      "ascii", "TEST_DATA", "2", "-9223372036854775808", "{%0A}", "%"};
  const plumo_packet_t packet = decoder.decode(headers, body, 7);
  EXPECT_STREQ(packet.packet_type, "ascii");
  EXPECT_STREQ(packet.format, "TEST_DATA");
  EXPECT_EQ(packet.timestamp_unit, 2);
  EXPECT_EQ(packet.timestamp, INT64_MIN);
  EXPECT_STREQ(packet.metadata, "{\n}");
  EXPECT_STREQ(packet.details, "");
  ASSERT_EQ(packet.data_size, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data), 7), "payload");

  const plumo_packet_t bare = decoder.decode({nullptr, nullptr, "0", "0", nullptr, nullptr}, "", 0);
  EXPECT_EQ(bare.packet_type, nullptr);
  EXPECT_EQ(bare.format, nullptr);
  EXPECT_EQ(bare.metadata, nullptr);
  EXPECT_EQ(bare.details, nullptr);
  EXPECT_EQ(bare.data, nullptr);
  EXPECT_EQ(bare.data_size, 0u);
}

struct refusal_case {
  plumo::nats_source::packet_headers headers;
  std::string reason;
};

TEST(PacketDecoder, RefusesMessagesThatCarryNoPacket) {
  using namespace plumo::nats_source;
  const refusal_case cases[] = {
      {{"a", "f", nullptr, "1", nullptr, nullptr}, "no header Plumo-Timestamp-Unit"},
      {{"a", "f", "1", nullptr, nullptr, nullptr}, "no header Plumo-Timestamp"},
      {{"a", "f", "1", "", nullptr, nullptr}, "not a decimal integer in header Plumo-Timestamp"},
      {{"a", "f", "1", "12x", nullptr, nullptr}, "not a decimal integer in header Plumo-Timestamp"},
      {{"a", "f", "1", "+1", nullptr, nullptr}, "not a decimal integer in header Plumo-Timestamp"},
      {{"a", "f", "2147483648", "1", nullptr, nullptr},
       "not a decimal integer in header Plumo-Timestamp-Unit"},
      {{"a", "f", "1", "9223372036854775808", nullptr, nullptr},
       "not a decimal integer in header Plumo-Timestamp"},
      {{"a%zz", "f", "1", "1", nullptr, nullptr}, "bad escape in header Plumo-Packet-Type"},
      {{"a", "f", "1", "1", "%00", nullptr}, "bad escape in header Plumo-Metadata"},
      {{"a", "f", "1", "1", nullptr, "{%7"}, "bad escape in header Plumo-Details"},
  };
  packet_decoder decoder;
  for (const refusal_case& c : cases) {
    try {
      decoder.decode(c.headers, "", 0);
      ADD_FAILURE() << "accepted a message that should give: " << c.reason;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.reason);
    }
  }
}

}  // namespace
