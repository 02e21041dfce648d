// The keys both NATS plug-ins take to reach their servers: the server list and the client's
// security options, their reading from an init text, and their part of the published schemas.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/init_text.hpp"

namespace plumo::nats {

inline constexpr const char* default_server = "nats://127.0.0.1:4222";

inline constexpr const char* key_servers = "servers";
inline constexpr const char* key_user = "user";
inline constexpr const char* key_password = "password";
inline constexpr const char* key_token = "token";
inline constexpr const char* key_credentials_file = "credentials_file";
inline constexpr const char* key_tls = "tls";
inline constexpr const char* key_ca_file = "ca_file";
inline constexpr const char* key_cert_file = "cert_file";
inline constexpr const char* key_key_file = "key_file";

// The schema properties of those keys, to be spliced into a plug-in's schema text.
#define PLUMO_NATS_CONNECTION_PROPERTIES                                                           \
  "        \"servers\": {"                                                                         \
  "          \"description\": \"server URLs to connect to; default "                               \
  "[\\\"nats://127.0.0.1:4222\\\"]\","                                                             \
  "          \"type\": \"array\","                                                                 \
  "          \"items\": { \"type\": \"string\", \"minLength\": 1 },"                               \
  "          \"minItems\": 1"                                                                      \
  "        },"                                                                                     \
  "        \"user\": { \"description\": \"user name to log in with\", \"type\": \"string\" },"     \
  "        \"password\": { \"description\": \"the user's password; never logged\","                \
  " \"type\": \"string\" },"                                                                       \
  "        \"token\": { \"description\": \"authentication token; never logged\","                  \
  " \"type\": \"string\" },"                                                                       \
  "        \"credentials_file\": { \"description\": \"user credentials file (JWT and seed)\","     \
  " \"type\": \"string\" },"                                                                       \
  "        \"tls\": {"                                                                             \
  "          \"description\": \"connects with TLS; the files are PEM\","                           \
  "          \"type\": \"object\","                                                                \
  "          \"properties\": {"                                                                    \
  "            \"ca_file\": { \"description\": \"certificates to trust\", \"type\": \"string\" }," \
  "            \"cert_file\": { \"description\": \"client certificate chain\","                    \
  " \"type\": \"string\" },"                                                                       \
  "            \"key_file\": { \"description\": \"client private key\", \"type\": \"string\" }"    \
  "          },"                                                                                   \
  "          \"additionalProperties\": false"                                                      \
  "        },"

struct tls_config {
  std::string ca_file;    // empty: the system's trust
  std::string cert_file;  // with key_file, or both empty
  std::string key_file;
};

struct connection_config {
  std::vector<std::string> servers{default_server};
  std::string user;  // empty: none
  std::string password;
  std::string token;
  std::string credentials_file;
  std::optional<tls_config> tls;
};

// Reads the connection keys of an init text. Throws std::runtime_error with a text of
// nats_messages.hpp; no text echoes a password or token.
connection_config read_connection_config(const std::optional<common::json_document>& document);

// The server list for messages: each URL without any user information it carries, joined by
// ", ".
std::string printable_servers(const std::vector<std::string>& servers);

// `url` with any "user:password@" part replaced by "***@".
std::string redacted_url(const std::string& url);

}  // namespace plumo::nats
