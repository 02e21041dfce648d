// Reading the pcap sink's init parameters; the schema it publishes for them.
#include "pcap_sink_config.hpp"

#include <pcap/pcap.h>

#include <stdexcept>

#include "common/init_text.hpp"
#include "common/json_number.hpp"
#include "pcap_sink_messages.hpp"

namespace plumo::pcap_sink {

// Written one member per line with two-space indentation, then joined without the line breaks.
extern const char schema_text[] =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"pcap file init parameters\","
    "  \"description\": \"writes network packets into a pcap capture file\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-pcap-sink\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {"
    "        \"file_path\": {"
    "          \"description\": \"creates or truncates the capture file; - is standard output\","
    "          \"type\": \"string\""
    "        },"
    "        \"link_type\": {"
    "          \"description\": \"the file's link type by its capture-library name (EN10MB, "
    "LINUX_SLL, RAW, ...); by default the first packet's format\","
    "          \"type\": \"string\""
    "        },"
    "        \"snaplen\": {"
    "          \"description\": \"longest record kept; longer packets are cut, their length "
    "kept\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 262144"
    "        },"
    "        \"flush\": {"
    "          \"description\": \"hands every packet to the system before the call returns\","
    "          \"type\": \"boolean\""
    "        }"
    "      },"
    "      \"additionalProperties\": false,"
    "      \"required\": [\"file_path\"]"
    "    }"
    "  },"
    "  \"additionalProperties\": false,"
    "  \"required\": [\"init_parameters\"]"
    "}";

namespace {

// An empty string fails with the same text as an absent key, so a path always names something to
// open.
std::string read_file_path(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_file_path);
  if (value == nullptr) throw std::runtime_error(file_path_missing_text);
  if (!value->is_string()) throw std::runtime_error(file_path_type_text);
  std::string path = value->get<std::string>();
  if (path.empty()) throw std::runtime_error(file_path_missing_text);
  return path;
}

// Absent means nullopt, and the first packet's format then sets the link type.
// pcap_datalink_name_to_val returns a negative value for a name it does not know, and that name is
// appended to the error text.
std::optional<int> read_link_type(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_link_type);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw std::runtime_error(link_type_type_text);
  const std::string& name = value->get_ref<const std::string&>();
  const int link_type = pcap_datalink_name_to_val(name.c_str());
  if (link_type < 0) throw std::runtime_error(unknown_link_type_text + name);
  return link_type;
}

// An empty result from common::exact_integer, zero, and anything above max_snaplen all throw the
// one range text. An absent key gives the default, which is itself max_snaplen.
uint32_t read_snaplen(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_snaplen);
  if (value == nullptr) return default_snaplen;
  const std::optional<uint32_t> snaplen = common::exact_integer<uint32_t>(*value);
  if (!snaplen || *snaplen == 0 || *snaplen > max_snaplen) {
    throw std::runtime_error(snaplen_range_text);
  }
  return *snaplen;
}

// Only a JSON boolean is accepted; a number such as 0 or 1 is not a boolean to the JSON library,
// so it throws.
bool read_flush(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_flush);
  if (value == nullptr) return default_flush;
  if (!value->is_boolean()) throw std::runtime_error(flush_type_text);
  return value->get<bool>();
}

}  // namespace

// Each reader throws at the first fault, so only the earliest bad key is reported, in this order.
// A missing or empty document leaves find_key nothing to find, so it fails on file_path.
sink_config read_config(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  sink_config config;
  config.file_path = read_file_path(document);
  config.link_type = read_link_type(document);
  config.snaplen = read_snaplen(document);
  config.flush = read_flush(document);
  return config;
}

}  // namespace plumo::pcap_sink
