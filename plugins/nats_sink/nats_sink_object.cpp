// Publishing packets to NATS, with or without JetStream acknowledgements.
#include "nats_sink_object.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "nats_handle.hpp"
#include "nats_messages.hpp"
#include "nats_sink_messages.hpp"

namespace plumo::nats_sink {
namespace {

constexpr const char* client_name = "plumo-nats-sink";
// How long one wait for room among max_pending publishes lasts before the waiting resends and
// the cancel flag are looked at again.
constexpr int64_t stall_slice_milliseconds = 20;
// How long a publish that found no stream leader, or lost its server while being sent, waits
// before it is sent again, so that an election or a reconnection under way is not flooded.
constexpr std::chrono::milliseconds resend_pause{100};

using clock = std::chrono::steady_clock;

// A failed attempt that a later one may get through: no answer in time, or no stream leader to
// answer (a server that left, an election under way).
bool may_pass(const jsPubAckErr& error) {
  return error.Err == NATS_TIMEOUT || error.Err == NATS_NO_RESPONDERS ||
         error.ErrCode == JSClusterNotAvailErr;
}

// A send that failed because the server went in the middle of it; the client reconnects.
bool connection_lost(natsStatus status) {
  return status == NATS_IO_ERROR || status == NATS_CONNECTION_DISCONNECTED ||
         status == NATS_STALE_CONNECTION;
}

// An attempt that timed out is sent again at once; one that found no leader after a pause.
std::chrono::milliseconds resend_delay(const jsPubAckErr& error) {
  return error.Err == NATS_TIMEOUT ? std::chrono::milliseconds(0) : resend_pause;
}

std::string failure_reason(const jsPubAckErr& error) {
  if (error.Err == NATS_TIMEOUT) return ack_timed_out_text;
  if (error.ErrText != nullptr && *error.ErrText != '\0') return error.ErrText;
  return natsStatus_GetText(error.Err);
}

int64_t milliseconds_left(clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
}

}  // namespace

std::unique_ptr<nats_sink_object> nats_sink_object::load(
    const plumo_plugin_init_parameters_t& parameters) {
  sink_config config = read_config(parameters.init_parameters);
  std::unique_ptr<nats_sink_object> sink(new nats_sink_object(
      std::move(config), nats::log_target{parameters.log_callback, parameters.log_context}));
  if (sink->config_.stream) sink->start_jetstream();
  return sink;
}

nats_sink_object::nats_sink_object(sink_config config, nats::log_target log)
    : config_(std::move(config)),
      log_(log),
      subject_(config_.subject),
      progress_name_(config_.stream ? *config_.stream : config_.subject),
      connection_(config_.connection, client_name, log) {}

// Acknowledgements and resends reach the ledger on the client library's threads: it goes only
// once the library confirmed that the connection's threads are done, and is left behind if not.
nats_sink_object::~nats_sink_object() {
  if (jetstream_ != nullptr) jsCtx_Destroy(jetstream_);
  if (!connection_.close()) static_cast<void>(ledger_.release());
}

void nats_sink_object::start_jetstream() {
  ledger_ = std::make_unique<publish_ledger>(std::chrono::milliseconds(config_.ack_timeout_ms));
  jsOptions options;
  jsOptions_Init(&options);
  options.Wait = config_.ack_timeout_ms;
  options.PublishAsync.MaxPending = config_.max_pending;
  options.PublishAsync.AckHandler = on_acknowledgement;
  options.PublishAsync.AckHandlerClosure = ledger_.get();
  options.PublishAsync.StallWait = stall_slice_milliseconds;
  natsStatus status = natsConnection_JetStream(&jetstream_, connection_.get(), &options);
  if (status != NATS_OK) {
    throw std::runtime_error(
        fmt::format(nats::cannot_start_jetstream_text, nats::status_text(status)));
  }
  jsStreamInfo* raw = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  status = js_GetStreamInfo(&raw, jetstream_, config_.stream->c_str(), nullptr, &code);
  if (status != NATS_OK) {
    throw std::runtime_error(
        fmt::format(stream_unavailable_text, *config_.stream, nats::status_text(status)));
  }
  const nats::stream_info_handle info(raw);
  for (int i = 0; i < info->Config->SubjectsLen; ++i) {
    stream_subjects_.emplace_back(info->Config->Subjects[i]);
  }
}

int32_t nats_sink_object::publish(void* context, plumo_sink_progress_callback_t progress,
                                  const plumo_packet_t& packet) {
  if (ledger_) {
    if (auto report = ledger_->take_failure_report()) throw std::runtime_error(*report);
    resend_waiting();
  }
  const std::string& subject = subject_.subject_for(packet.packet_type, packet.format);
  if (ledger_) {
    check_subject(subject);
    publish_jetstream(builder_.build(subject, packet));
  } else {
    publish_plain(builder_.build(subject, packet));
  }
  ++published_;
  if (progress != nullptr) {
    progress(context, progress_name_.c_str(), ledger_ ? ledger_->acknowledged_count() : published_);
  }
  return PLUMO_OK;
}

// A subject outside the stream would only ever meet "no responders": it is refused at once.
void nats_sink_object::check_subject(const std::string& subject) {
  if (checked_subjects_.count(subject) != 0) return;
  for (const std::string& pattern : stream_subjects_) {
    if (subject_matches(pattern, subject)) {
      checked_subjects_.insert(subject);
      return;
    }
  }
  throw std::runtime_error(fmt::format(subject_not_in_stream_text, subject, *config_.stream));
}

void nats_sink_object::publish_jetstream(natsMsg* message) {
  ledger_->sent(message);
  natsStatus refusal = NATS_OK;
  const send_result result =
      send_attempt(message, ledger_->attempt_milliseconds(config_.ack_timeout_ms), true, refusal);
  if (result == send_result::sent) return;
  if (result == send_result::refused) {
    const std::string reason = fmt::format(cannot_publish_text, nats::status_text(refusal));
    if (ledger_->failed_attempt(message, connection_lost(refusal), reason, resend_pause)) {
      return;  // the server went as it was sent: it goes again once the client has reconnected
    }
    natsMsg_Destroy(message);
    throw std::runtime_error(reason);
  }
  ledger_->forget(message);
  natsMsg_Destroy(message);
  throw std::runtime_error(cancelled_.load() ? cancelled_text : stalled_text);
}

// One send of a tracked message, waiting while max_pending publishes await acknowledgement (and,
// when `resend_others`, sending the ones that failed meanwhile). The caller still owns the
// message unless it was sent.
nats_sink_object::send_result nats_sink_object::send_attempt(natsMsg*& message,
                                                             int64_t wait_milliseconds,
                                                             bool resend_others,
                                                             natsStatus& refusal) {
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MaxWait = wait_milliseconds;
  const auto give_up = clock::now() + std::chrono::milliseconds(config_.ack_timeout_ms);
  for (;;) {
    refusal = js_PublishMsgAsync(jetstream_, &message, &options);
    if (refusal == NATS_OK) return send_result::sent;
    if (refusal != NATS_TIMEOUT) return send_result::refused;
    if (cancelled_.load(std::memory_order_relaxed) || clock::now() >= give_up) {
      return send_result::gave_up;
    }
    if (resend_others) resend_waiting();
  }
}

// Sends again the publishes that failed in a way that may pass; one that cannot be sent counts
// as failed.
void nats_sink_object::resend_waiting() {
  for (publish_ledger::resend& waiting : ledger_->take_resends()) {
    natsStatus refusal = NATS_OK;
    const send_result result = send_attempt(
        waiting.message, ledger_->attempt_milliseconds(waiting.wait_milliseconds), false, refusal);
    if (result == send_result::sent) continue;
    const bool refused = result == send_result::refused;
    const std::string reason = refused
                                   ? fmt::format(cannot_publish_text, nats::status_text(refusal))
                                   : std::string(stalled_text);
    if (!ledger_->failed_attempt(waiting.message, refused && connection_lost(refusal), reason,
                                 resend_pause)) {
      natsMsg_Destroy(waiting.message);
    }
  }
}

void nats_sink_object::publish_plain(natsMsg* message) {
  const natsStatus status = natsConnection_PublishMsg(connection_.get(), message);
  natsMsg_Destroy(message);
  if (status != NATS_OK) {
    throw std::runtime_error(fmt::format(cannot_publish_text, nats::status_text(status)));
  }
}

void nats_sink_object::on_acknowledgement(jsCtx*, natsMsg* message, jsPubAck* ack,
                                          jsPubAckErr* error, void* closure) {
  auto& ledger = *static_cast<publish_ledger*>(closure);
  try {
    if (ack != nullptr) {
      ledger.acknowledged(message);
    } else if (error != nullptr &&
               ledger.failed_attempt(message, may_pass(*error), failure_reason(*error),
                                     resend_delay(*error))) {
      return;  // kept to be sent again
    }
  } catch (...) {
    // No memory for the bookkeeping: the publish stays outstanding and release reports it.
  }
  natsMsg_Destroy(message);
}

int32_t nats_sink_object::finish() noexcept {
  try {
    if (!ledger_) {
      const natsStatus status =
          natsConnection_FlushTimeout(connection_.get(), config_.ack_timeout_ms);
      if (status == NATS_OK) return PLUMO_OK;
      log_.line(nats::trouble_log_level, fmt::format(flush_failed_text, nats::status_text(status)));
      return PLUMO_FAILED;
    }
    wait_jetstream();
    const uint64_t failed = ledger_->take_unreported_failures();
    const uint64_t lost = ledger_->outstanding() + failed;
    if (lost == 0) return PLUMO_OK;
    const std::string reason = failed != 0 ? ledger_->last_failure() : ack_timed_out_text;
    log_.line(nats::trouble_log_level,
              fmt::format(unacknowledged_at_release_text, lost, *config_.stream, reason));
  } catch (...) {
    // No memory for the message: the result still says that not everything arrived.
  }
  return PLUMO_FAILED;
}

// Waits until every publish is acknowledged or has failed, at most ack_timeout_ms.
void nats_sink_object::wait_jetstream() {
  const auto deadline = clock::now() + std::chrono::milliseconds(config_.ack_timeout_ms);
  jsPubOptions options;
  jsPubOptions_Init(&options);
  options.MaxWait = stall_slice_milliseconds;
  while (ledger_->outstanding() != 0 && milliseconds_left(deadline) > 0) {
    resend_waiting();
    // With nothing in flight (only resends waiting for their time) this returns at once.
    if (js_PublishAsyncComplete(jetstream_, &options) == NATS_OK) {
      nats_Sleep(stall_slice_milliseconds);
    }
  }
}

}  // namespace plumo::nats_sink
