// Reading the pcap source's init parameters; the schema it publishes for them.
#include "pcap_config.hpp"

#include <limits>
#include <stdexcept>

#include "common/init_text.hpp"
#include "common/json_number.hpp"
#include "pcap_messages.hpp"

namespace plumo::pcap_source {

// Written one member per line with two-space indentation, then joined without the line breaks.
const char* const schema_text =
    "{"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\","
    "  \"title\": \"pcap source init parameters\","
    "  \"description\": \"captures frames from a live interface or reads them from a capture "
    "file\","
    "  \"type\": \"object\","
    "  \"properties\": {"
    "    \"name\": { \"const\": \"plumo-pcap-source\" },"
    "    \"path\": { \"type\": \"string\" },"
    "    \"init_parameters\": {"
    "      \"type\": \"object\","
    "      \"properties\": {"
    "        \"file_path\": {"
    "          \"description\": \"pcap or pcapng file to read, - for standard input\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"interface\": {"
    "          \"description\": \"interface to capture on live, any for all of them\","
    "          \"type\": \"string\","
    "          \"minLength\": 1"
    "        },"
    "        \"filter\": {"
    "          \"description\": \"capture filter expression; empty keeps every frame\","
    "          \"type\": \"string\""
    "        },"
    "        \"snaplen\": {"
    "          \"description\": \"bytes kept of each frame captured live\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 262144,"
    "          \"default\": 262144"
    "        },"
    "        \"promiscuous\": {"
    "          \"description\": \"put the interface into promiscuous mode\","
    "          \"type\": \"boolean\","
    "          \"default\": false"
    "        },"
    "        \"buffer_size\": {"
    "          \"description\": \"bytes of the kernel's capture buffer for a live capture\","
    "          \"type\": \"integer\","
    "          \"minimum\": 1,"
    "          \"maximum\": 2147483647"
    "        },"
    "        \"decode\": {"
    "          \"description\": \"decode each frame's headers into the packet's details\","
    "          \"type\": \"boolean\","
    "          \"default\": true"
    "        }"
    "      },"
    "      \"oneOf\": [{ \"required\": [\"file_path\"] }, { \"required\": [\"interface\"] }],"
    "      \"additionalProperties\": false"
    "    }"
    "  },"
    "  \"additionalProperties\": false,"
    "  \"required\": [\"init_parameters\"]"
    "}";

namespace {

using document_type = std::optional<common::json_document>;

// An absent key gives an empty string, which read_config takes to mean that source was not chosen.
// A present value must be a non-empty string, otherwise refusal is thrown.
std::string read_name(const document_type& document, const char* key, const char* refusal) {
  const nlohmann::json* value = common::find_key(document, key);
  if (value == nullptr) return {};
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    throw std::runtime_error(refusal);
  }
  return value->get<std::string>();
}

// An absent key leaves the member at its default. A value that common::exact_integer does not turn
// into an int32_t, or one outside minimum..maximum, throws refusal; a snaplen of 0, for example,
// is refused.
template <typename Member>
void read_integer(const document_type& document, const char* key, int32_t minimum, int32_t maximum,
                  const char* refusal, Member& member) {
  const nlohmann::json* value = common::find_key(document, key);
  if (value == nullptr) return;
  const auto number = common::exact_integer<int32_t>(*value);
  if (!number || *number < minimum || *number > maximum) throw std::runtime_error(refusal);
  member = *number;
}

// Only a JSON boolean is accepted, so the string "true" or the number 1 throws refusal.
void read_flag(const document_type& document, const char* key, const char* refusal, bool& member) {
  const nlohmann::json* value = common::find_key(document, key);
  if (value == nullptr) return;
  if (!value->is_boolean()) throw std::runtime_error(refusal);
  member = value->get<bool>();
}

// Unlike read_name, this accepts an empty string and stores it.
void read_filter(const document_type& document, pcap_config& config) {
  const nlohmann::json* value = common::find_key(document, key_filter);
  if (value == nullptr) return;
  if (!value->is_string()) throw std::runtime_error(filter_type_text);
  config.filter = value->get<std::string>();
}

}  // namespace

// Checks run in this order, so only the first bad parameter is reported.
pcap_config read_config(const char* init_parameters) {
  const auto document = common::parse_init_text(init_parameters);
  pcap_config config;
  config.file_path = read_name(document, key_file_path, file_path_type_text);
  config.interface = read_name(document, key_interface, interface_type_text);
  // Exactly one source is allowed. Both names present, or both absent, makes the two empty()
  // results equal, and that is refused.
  if (config.file_path.empty() == config.interface.empty()) {
    throw std::runtime_error(source_choice_text);
  }
  read_filter(document, config);
  // The snaplen range is 1 to max_snaplen, and buffer_size may go up to the int32_t maximum.
  read_integer(document, key_snaplen, 1, max_snaplen, snaplen_range_text, config.snaplen);
  read_integer(document, key_buffer_size, 1, std::numeric_limits<int32_t>::max(),
               buffer_size_range_text, config.buffer_size);
  read_flag(document, key_promiscuous, promiscuous_type_text, config.promiscuous);
  read_flag(document, key_decode, decode_type_text, config.decode);
  return config;
}

}  // namespace plumo::pcap_source
