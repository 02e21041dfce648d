// Reading the connection keys both NATS plug-ins take.
#include "connection_config.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "nats_messages.hpp"

namespace plumo::nats {
namespace {

std::string read_text(const nlohmann::json* value, const char* key) {
  // An absent key reads as the empty text, which the config treats as not given; a present key of
  // any other type than a string throws.
  if (value == nullptr) return {};
  if (!value->is_string()) throw std::runtime_error(fmt::format("{} {}", key, must_be_string_text));
  return value->get<std::string>();
}

std::string read_text(const std::optional<common::json_document>& document, const char* key) {
  return read_text(common::find_key(document, key), key);
}

std::vector<std::string> read_servers(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_servers);
  // Without the key the single default server is used; with it, the value must be a non-empty
  // array whose elements are each a non-empty string, checked in order so the first bad element
  // decides the message.
  if (value == nullptr) return {default_server};
  if (!value->is_array() || value->empty()) throw std::runtime_error(servers_type_text);
  std::vector<std::string> servers;
  for (const nlohmann::json& url : *value) {
    if (!url.is_string()) throw std::runtime_error(servers_type_text);
    if (url.get_ref<const std::string&>().empty()) throw std::runtime_error(servers_empty_url_text);
    servers.push_back(url.get<std::string>());
  }
  return servers;
}

std::optional<tls_config> read_tls(const std::optional<common::json_document>& document) {
  const nlohmann::json* value = common::find_key(document, key_tls);
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) throw std::runtime_error(tls_type_text);
  // Every member name is checked before any value is read, so a misspelt key such as "cafile"
  // throws instead of being silently ignored.
  for (const auto& item : value->items()) {
    if (item.key() != key_ca_file && item.key() != key_cert_file && item.key() != key_key_file) {
      throw std::runtime_error(tls_unknown_key_text);
    }
  }
  // Looks the key up inside the tls object rather than at the top level, and goes through
  // read_text so an absent member reads as empty.
  auto member = [&](const char* key) {
    const auto found = value->find(key);
    return read_text(found == value->end() ? nullptr : &*found, key);
  };
  tls_config tls{member(key_ca_file), member(key_cert_file), member(key_key_file)};
  // The certificate and the key go together: exactly one of them given throws, and a member set to
  // "" counts as not given.
  if (tls.cert_file.empty() != tls.key_file.empty()) throw std::runtime_error(tls_pair_text);
  return tls;
}

}  // namespace

// Keys are read in a fixed order, so with several faults the servers are reported first, then the
// string keys, then tls, and the combination checks last.
connection_config read_connection_config(const std::optional<common::json_document>& document) {
  connection_config config;
  config.servers = read_servers(document);
  config.user = read_text(document, key_user);
  config.password = read_text(document, key_password);
  config.token = read_text(document, key_token);
  config.credentials_file = read_text(document, key_credentials_file);
  config.tls = read_tls(document);
  // Empty strings count as unset here, so "user": "" together with a password is refused, and a
  // token goes only with no user.
  if (!config.password.empty() && config.user.empty()) {
    throw std::runtime_error(password_without_user_text);
  }
  if (!config.token.empty() && !config.user.empty()) throw std::runtime_error(token_with_user_text);
  return config;
}

std::string redacted_url(const std::string& url) {
  const size_t scheme_end = url.find("://");
  const size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t at = url.find('@', host_start);
  const size_t path = url.find('/', host_start);
  if (at == std::string::npos || (path != std::string::npos && at > path)) return url;
  return url.substr(0, host_start) + "***" + url.substr(at);
}

// An empty list gives an empty text.
std::string printable_servers(const std::vector<std::string>& servers) {
  std::string text;
  for (const std::string& url : servers) {
    if (!text.empty()) text += ", ";
    text += redacted_url(url);
  }
  return text;
}

}  // namespace plumo::nats
