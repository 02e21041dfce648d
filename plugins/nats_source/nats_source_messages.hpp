// The texts the NATS source fails or logs with, all in one place so that tests can assert them.
#pragma once

namespace plumo::nats_source {

// Init.
inline constexpr const char* unknown_init_failure_text =
    "unknown fatal error from nats source init";
inline constexpr const char* batch_range_text = "batch must be an integer from 1 to 1000";
inline constexpr const char* stream_or_subject_text = "either stream or subject must be given";
inline constexpr const char* subject_with_stream_text =
    "subject is for plain subscriptions; with a stream use filter_subject";
inline constexpr const char* stream_only_text = "durable, filter_subject and batch need a stream";
// The stream or consumer, then the library's reason.
inline constexpr const char* stream_unavailable_text = "cannot use stream {}: {}";
inline constexpr const char* consumer_unavailable_text = "cannot use consumer {}: {}";
// The durable, its filter subject, the one asked for.
inline constexpr const char* durable_filter_differs_text =
    "durable {} exists with filter_subject {:?}, not {:?}";
inline constexpr const char* cannot_subscribe_text = "cannot subscribe to {}: {}";

// Start. The library's reason.
inline constexpr const char* connection_lost_text = "connection closed: {}";
// Logged: the library's reason; then once it passes.
inline constexpr const char* fetch_failing_text = "cannot fetch messages, trying again: {}";
inline constexpr const char* fetch_resumed_text = "fetching messages again";

// A message that does not carry a packet: its subject, then why. Logged; the message is
// terminated so that it is not delivered again.
inline constexpr const char* not_a_packet_text = "message on {} is not a packet: {}";
// Why, for not_a_packet_text. Followed by the header name.
inline constexpr const char* header_missing_text = "no header ";
inline constexpr const char* header_not_integer_text = "not a decimal integer in header ";
inline constexpr const char* header_bad_escape_text = "bad escape in header ";

}  // namespace plumo::nats_source
