// The texts both NATS plug-ins fail or log with, so that tests can assert them.
#pragma once

#include <cstdint>

namespace plumo::nats {

// Init: the connection keys.
inline constexpr const char* servers_type_text = "servers must be a non-empty array of strings";
inline constexpr const char* servers_empty_url_text = "servers must not hold an empty URL";
// Each follows the key.
inline constexpr const char* must_be_string_text = "must be a string";
inline constexpr const char* must_be_name_text = "must be a non-empty string";
inline constexpr const char* password_without_user_text = "password needs a user";
inline constexpr const char* token_with_user_text = "token and user cannot both be given";
inline constexpr const char* tls_type_text = "tls must be an object";
inline constexpr const char* tls_pair_text = "tls cert_file and key_file go together";
inline constexpr const char* tls_unknown_key_text = "tls takes ca_file, cert_file and key_file";

// Connecting: the servers (without user information), then the client library's reason.
inline constexpr const char* cannot_connect_text = "cannot connect to {}: {}";
// A security option the client library refused: the option, then its reason.
inline constexpr const char* cannot_use_option_text = "cannot use {}: {}";
inline constexpr const char* cannot_start_jetstream_text = "cannot use JetStream: {}";

// Logged while running: the server, then nothing or the reason.
inline constexpr const char* disconnected_text = "disconnected from {}";
inline constexpr const char* reconnected_text = "reconnected to {}";
inline constexpr const char* connection_closed_text = "connection closed: {}";
inline constexpr const char* async_error_text = "client error: {}";

// Above the informational level, so that a host that keeps only errors still shows it.
inline constexpr int32_t trouble_log_level = 4;

}  // namespace plumo::nats
