// The texts the NATS sink fails or logs with, all in one place so that tests can assert them.
#pragma once

namespace plumo::nats_sink {

// Init.
inline constexpr const char* unknown_init_failure_text = "unknown fatal error from nats sink init";
inline constexpr const char* subject_type_text = "subject must be a string";
inline constexpr const char* max_pending_range_text =
    "max_pending must be an integer from 1 to 1000000";
inline constexpr const char* ack_timeout_range_text =
    "ack_timeout_ms must be an integer from 1 to 3600000";
// The template as given.
inline constexpr const char* bad_subject_template_text =
    "subject {:?} is not a valid subject template: tokens separated by dots, no wildcards, "
    "placeholders {{packet_type}} and {{format}}";
// The stream, then the library's reason.
inline constexpr const char* stream_unavailable_text = "cannot use stream {}: {}";

// Data. A packet whose data pointer is null while data_size counts bytes.
inline constexpr const char* null_data_text = "packet data is null but data_size is not 0";
// The field's name, then its value.
inline constexpr const char* field_not_a_token_text = "{} {:?} cannot be part of a subject";
// The subject, then the stream.
inline constexpr const char* subject_not_in_stream_text = "subject {} is not in stream {}";
// The library's reason.
inline constexpr const char* cannot_publish_text = "cannot publish: {}";
inline constexpr const char* stalled_text =
    "cannot publish: max_pending publishes await acknowledgement for longer than ack_timeout_ms";
inline constexpr const char* cancelled_text = "cannot publish: cancelled";
// How many failed since the last report, then the last one's reason.
inline constexpr const char* publishes_failed_text =
    "{} earlier publishes were not acknowledged; the last: {}";
inline constexpr const char* publish_failed_text = "an earlier publish was not acknowledged: {}";
inline constexpr const char* ack_timed_out_text = "no acknowledgement within ack_timeout_ms";

// Release. The count, the stream, the last failure's reason.
inline constexpr const char* unacknowledged_at_release_text =
    "{} packets were not acknowledged by stream {}: {}";
// Plain publishing: the library's reason.
inline constexpr const char* flush_failed_text = "cannot hand the last packets to the server: {}";

}  // namespace plumo::nats_sink
