// Running the pcap source's packet loop.
#include "pcap_source_object.hpp"

#include <nlohmann/json.hpp>

#include "pcap_messages.hpp"

namespace plumo::pcap_source {
namespace {

// {"interface":"lo","frame": or {"file":"x.pcap","frame":, the names JSON-escaped; the frame
// number and, for a cut frame, "original_length" follow.
std::string metadata_prefix(const pcap_config& config) {
  // The name is passed through nlohmann::json and dumped, which yields it already quoted and
  // JSON-escaped, so no quotes are added around it here; for example interface "lo" gives
  // {"interface":"lo","frame":.
  const bool live = config.live();
  return std::string("{\"") + (live ? "interface" : "file") +
         "\":" + nlohmann::json(live ? config.interface : config.file_path).dump() + ",\"frame\":";
}

int64_t microseconds_of(const captured_frame& frame) {
  // When the capture reports nanosecond resolution the fraction counts nanoseconds and is
  // truncated to microseconds, otherwise it is used as it is; for example seconds 2 with 1500 ns
  // gives 2000001.
  const int64_t below = frame.nanoseconds ? frame.fraction / 1000 : frame.fraction;
  return frame.seconds * 1000000 + below;
}

}  // namespace

std::unique_ptr<pcap_source_object> pcap_source_object::from_init(
    const plumo_plugin_init_parameters_t& parameters) {
  // read_config can throw before any object exists, and the constructor opens the capture, so a
  // failed open throws from make_unique and nothing is returned.
  const log_target log{parameters.log_callback, parameters.log_context};
  auto source = std::make_unique<pcap_source_object>(read_config(parameters.init_parameters), log);
  // An activation warning is logged once, here at init, rather than on each start.
  if (!source->capture_.warning().empty()) {
    source->log(
        fmt::format(capture_warning_format, source->interface_, source->capture_.warning()));
  }
  return source;
}

pcap_source_object::pcap_source_object(const pcap_config& config, log_target log)
    : log_(log),
      interface_(config.interface),
      decode_(config.decode),
      capture_(config),
      metadata_(metadata_prefix(config)),
      metadata_prefix_(metadata_.size()) {}

int32_t pcap_source_object::start(void* handle, void* context,
                                  plumo_source_data_callback_t callback) {
  // Clearing the flag first lets a source that was stopped be started again.
  stop_requested.store(false, std::memory_order_seq_cst);
  // A file has no kernel counts, so it runs without the statistics wrapping.
  if (interface_.empty()) {
    run(handle, context, callback);
    return PLUMO_OK;
  }
  try {
    run(handle, context, callback);
  } catch (...) {
    log_statistics();
    throw;
  }
  log_statistics();
  return PLUMO_OK;
}

void pcap_source_object::run(void* handle, void* context, plumo_source_data_callback_t callback) {
  captured_frame frame;
  // Link type and time resolution hold for the whole capture, so they are set once and the same
  // frame is reused for every packet.
  frame.link_type = capture_.link_type();
  frame.nanoseconds = capture_.nanoseconds();
  while (next_frame(frame)) {
    callback(handle, context, packet_of(frame));
    // The stop flag is checked after each delivered packet, so a stop ends the loop before the
    // next frame is read.
    if (stop_requested.load(std::memory_order_seq_cst)) return;
  }
}

bool pcap_source_object::next_frame(captured_frame& frame) {
  const pcap_pkthdr* header = nullptr;
  const uint8_t* data = nullptr;
  for (;;) {
    // Any status other than end or frame means nothing is ready yet; the stop flag is then checked
    // before each wait of at most poll_slice_milliseconds.
    const capture::status status = capture_.next(header, data);
    if (status == capture::status::end) return false;
    if (status == capture::status::frame) break;
    if (stop_requested.load(std::memory_order_seq_cst)) return false;
    capture_.wait(poll_slice_milliseconds);
  }
  // Numbering starts at 1 and, as frame_count_ is a member, keeps counting across start calls.
  frame.number = ++frame_count_;
  frame.data = data;
  frame.captured_length = header->caplen;
  frame.original_length = header->len;
  frame.seconds = header->ts.tv_sec;
  frame.fraction = static_cast<uint32_t>(header->ts.tv_usec);
  return true;
}

plumo_packet_t pcap_source_object::packet_of(const captured_frame& frame) {
  // Cutting back to the fixed prefix reuses the string; packet.metadata points into it, so it
  // holds only until the next packet. For example frame 7 cut from 1514 to 96 bytes ends in
  // "frame":7,"original_length":1514}.
  metadata_.resize(metadata_prefix_);
  const fmt::format_int number(frame.number);
  metadata_.append(number.data(), number.size());
  // A frame cut by the snap length says how long it was, so that a capture file written from
  // the packet keeps the original length.
  if (frame.original_length > frame.captured_length) {
    metadata_ += ",\"original_length\":";
    const fmt::format_int length(frame.original_length);
    metadata_.append(length.data(), length.size());
  }
  metadata_ += '}';
  plumo_packet_t packet{};
  packet.data = frame.data;
  packet.data_size = frame.captured_length;
  packet.format = capture_.link_name();
  packet.packet_type = packet_type;
  packet.timestamp_unit = PLUMO_TIMESTAMP_MICROSECONDS;
  packet.timestamp = microseconds_of(frame);
  packet.metadata = metadata_.c_str();
  if (decode_) {
    decode_frame(frame, details_, time_cache_);
    // packet.details is read as a C string, so a terminating zero is appended after the decoded
    // text.
    details_.push_back('\0');
    packet.details = details_.data();
  }
  return packet;
}

void pcap_source_object::log_statistics() const {
  pcap_stat counts{};
  std::string reason;
  // Without counts the log line carries the capture's reason instead.
  if (!capture_.statistics(counts, reason)) {
    log(fmt::format(capture_stats_failed_format, interface_, reason));
    return;
  }
  log(fmt::format(capture_stats_format, interface_, counts.ps_recv, counts.ps_drop,
                  counts.ps_ifdrop));
}

void pcap_source_object::log(const std::string& message) const {
  // Without a log callback the line is dropped.
  if (log_.callback != nullptr)
    log_.callback(nullptr, log_.context, PLUMO_LOG_INFO, message.c_str());
}

}  // namespace plumo::pcap_source
