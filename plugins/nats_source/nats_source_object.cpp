// Reading packets from NATS: fetching from a durable pull consumer, or a plain subscription.
#include "nats_source_object.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <thread>

#include "header_text.hpp"
#include "nats_handle.hpp"
#include "nats_messages.hpp"
#include "nats_source_messages.hpp"

namespace plumo::nats_source {
namespace {

constexpr const char* client_name = "plumo-nats-source";
// The last flush in start waits at most this long.
constexpr int64_t final_flush_milliseconds = 1000;
constexpr int64_t subscribe_wait = 5000;  // milliseconds for the server to confirm a subscription

// Destroys the fetched list on every way out of the loop body, including a throw from the callback
// or from note_failure.
struct message_list {
  natsMsgList list{};
  ~message_list() { natsMsgList_Destroy(&list); }
};

const char* header(natsMsg* message, const char* key) {
  const char* value = nullptr;
  // Any status other than NATS_OK, a missing key included, reads as null, which the decoder treats
  // as an absent header.
  return natsMsgHeader_Get(message, key, &value) == NATS_OK ? value : nullptr;
}

packet_headers headers_of(natsMsg* message) {
  packet_headers headers;
  headers.packet_type = header(message, nats::header_packet_type);
  headers.format = header(message, nats::header_format);
  headers.timestamp_unit = header(message, nats::header_timestamp_unit);
  headers.timestamp = header(message, nats::header_timestamp);
  headers.metadata = header(message, nats::header_metadata);
  headers.details = header(message, nats::header_details);
  return headers;
}

}  // namespace

std::unique_ptr<nats_source_object> nats_source_object::from_init(
    const plumo_plugin_init_parameters_t& parameters) {
  // The init text is read before anything is built, so a bad configuration fails first.
  source_config config = read_config(parameters.init_parameters);
  // A throw from binding or subscribing destroys the half-made object through this unique_ptr, and
  // its destructor frees whatever was already created.
  std::unique_ptr<nats_source_object> source(new nats_source_object(
      std::move(config), nats::log_target{parameters.log_callback, parameters.log_context}));
  // A configured stream selects the durable pull consumer; otherwise the plain subject is
  // subscribed.
  if (source->config_.stream) {
    source->bind_consumer();
  } else {
    source->subscribe_plain();
  }
  return source;
}

nats_source_object::nats_source_object(source_config config, nats::log_target log)
    : config_(std::move(config)), log_(log), connection_(config_.connection, client_name, log) {}

nats_source_object::~nats_source_object() {
  // The subscription is destroyed before the JetStream context.
  if (subscription_ != nullptr) natsSubscription_Destroy(subscription_);
  if (jetstream_ != nullptr) jsCtx_Destroy(jetstream_);
}

// Finds the durable consumer, or creates it reading the whole stream with explicit
// acknowledgements, then binds a pull subscription to it.
void nats_source_object::bind_consumer() {
  natsStatus status = natsConnection_JetStream(&jetstream_, connection_.get(), nullptr);
  if (status != NATS_OK) {
    throw std::runtime_error(
        fmt::format(nats::cannot_start_jetstream_text, nats::status_text(status)));
  }
  const char* stream = config_.stream->c_str();
  const char* durable = config_.durable.c_str();
  jsConsumerInfo* raw = nullptr;
  // The error code is reset before each JetStream call so an earlier call's code cannot be read as
  // this call's.
  jsErrCode code = static_cast<jsErrCode>(0);
  status = js_GetConsumerInfo(&raw, jetstream_, stream, durable, nullptr, &code);
  // A missing stream fails at once; creating a consumer would not help.
  if (code == JSStreamNotFoundErr) {
    throw std::runtime_error(
        fmt::format(stream_unavailable_text, *config_.stream, nats::status_text(status)));
  }
  if (code == JSConsumerNotFoundErr) {
    // The consumer that gets created acknowledges explicitly and starts from the first message; a
    // filter is set only when one was configured.
    jsConsumerConfig wanted;
    jsConsumerConfig_Init(&wanted);
    wanted.Durable = durable;
    wanted.AckPolicy = js_AckExplicit;
    wanted.DeliverPolicy = js_DeliverAll;
    if (!config_.filter_subject.empty()) wanted.FilterSubject = config_.filter_subject.c_str();
    code = static_cast<jsErrCode>(0);
    status = js_AddConsumer(&raw, jetstream_, stream, &wanted, nullptr, &code);
  }
  // This status is that of the lookup when the consumer existed, else that of the creation.
  if (status != NATS_OK) {
    throw std::runtime_error(
        fmt::format(consumer_unavailable_text, config_.durable, nats::status_text(status)));
  }
  // The handle frees the consumer info once binding is done.
  const nats::consumer_info_handle info(raw);
  const char* filter = info->Config->FilterSubject != nullptr ? info->Config->FilterSubject : "";
  // An existing durable is checked only when a filter was asked for: asking for "b.>" from a
  // durable made with "a.>" fails, while asking for none accepts any filter.
  if (!config_.filter_subject.empty() && config_.filter_subject != filter) {
    throw std::runtime_error(fmt::format(durable_filter_differs_text, config_.durable,
                                         std::string_view(filter), config_.filter_subject));
  }
  jsSubOptions options;
  jsSubOptions_Init(&options);
  options.Stream = stream;
  options.Consumer = durable;
  options.ManualAck = true;
  // The pull subscription uses the durable's own filter, or none when it has an empty one.
  status = js_PullSubscribe(&subscription_, jetstream_, *filter != '\0' ? filter : nullptr, durable,
                            nullptr, &options, &code);
  if (status != NATS_OK) {
    // Cleared so the destructor does not touch a subscription that was never made.
    subscription_ = nullptr;
    throw std::runtime_error(
        fmt::format(consumer_unavailable_text, config_.durable, nats::status_text(status)));
  }
}

// Returns once the server has the subscription, so that what is published after init arrives.
void nats_source_object::subscribe_plain() {
  natsStatus status =
      natsConnection_SubscribeSync(&subscription_, connection_.get(), config_.subject.c_str());
  // A failed subscribe leaves no subscription; a subscription whose flush fails is kept and freed
  // by the destructor.
  if (status != NATS_OK) subscription_ = nullptr;
  // The flush returns only once the server has answered, which is when the subscription is in
  // place.
  if (status == NATS_OK) status = natsConnection_FlushTimeout(connection_.get(), subscribe_wait);
  if (status != NATS_OK) {
    throw std::runtime_error(
        fmt::format(cannot_subscribe_text, config_.subject, nats::status_text(status)));
  }
}

int32_t nats_source_object::start(void* handle, void* context,
                                  plumo_source_data_callback_t callback) {
  {
    // The start thread is recorded under fetch_mutex_ so request_stop can tell when it is called
    // from inside the callback.
    const std::lock_guard<std::mutex> lock(fetch_mutex_);
    start_thread_ = std::this_thread::get_id();
  }
  if (config_.stream) {
    run_stream(handle, context, callback);
  } else {
    run_plain(handle, context, callback);
  }
  // Acknowledgements are sent asynchronously: they leave before the start returns.
  static_cast<void>(natsConnection_FlushTimeout(connection_.get(), final_flush_milliseconds));
  return PLUMO_OK;
}

void nats_source_object::run_stream(void* handle, void* context,
                                    plumo_source_data_callback_t callback) {
  // begin_fetch refuses once a stop is requested, so no new fetch starts after one.
  while (begin_fetch()) {
    message_list fetched;
    jsErrCode code = static_cast<jsErrCode>(0);
    // Waits up to fetch_wait_milliseconds for at most batch messages; a timeout may still bring a
    // partial or empty list.
    const natsStatus status =
        natsSubscription_Fetch(&fetched.list, subscription_, static_cast<int>(config_.batch),
                               fetch_wait_milliseconds, &code);
    // Ending the fetch wakes a request_stop that is waiting for it.
    end_fetch();
    // A stop that came during the fetch sends the whole batch back unsent.
    if (stopping()) {
      hand_back(fetched.list);
      break;
    }
    // Errors other than a timeout throw when the connection is closed, and otherwise pause a slice
    // before the next try.
    if (status != NATS_OK && status != NATS_TIMEOUT) {
      note_failure(status);
      continue;
    }
    note_success();
    for (int i = 0; i < fetched.list.Count; ++i) {
      natsMsg* message = fetched.list.Msgs[i];
      // After a stop, the rest of the batch is negatively acknowledged so the consumer can deliver
      // it again.
      if (stopping()) {
        static_cast<void>(natsMsg_Nak(message, nullptr));
      } else if (deliver(message, handle, context, callback)) {
        static_cast<void>(natsMsg_Ack(message, nullptr));
      } else {
        // A message that is not a packet is terminated so it is never delivered again.
        static_cast<void>(natsMsg_Term(message, nullptr));
      }
    }
  }
}

// Messages fetched but not sent go back to the consumer for delivery at once.
void nats_source_object::hand_back(natsMsgList& list) noexcept {
  for (int i = 0; i < list.Count; ++i) static_cast<void>(natsMsg_Nak(list.Msgs[i], nullptr));
}

bool nats_source_object::begin_fetch() {
  const std::lock_guard<std::mutex> lock(fetch_mutex_);
  // The check and the flag share the mutex with request_stop, so either no fetch begins or
  // request_stop sees in_fetch_.
  if (stopping()) return false;
  in_fetch_ = true;
  return true;
}

void nats_source_object::end_fetch() noexcept {
  const std::lock_guard<std::mutex> lock(fetch_mutex_);
  in_fetch_ = false;
  fetch_ended_.notify_all();
}

void nats_source_object::request_stop() noexcept {
  std::unique_lock<std::mutex> lock(fetch_mutex_);
  stop_requested.store(true, std::memory_order_seq_cst);
  // On the start thread no fetch is running, and waiting for the loop that called it would never
  // end, so it returns after setting the flag.
  if (std::this_thread::get_id() == start_thread_) return;
  // It waits up to stop_grace for a running fetch to end; if the fetch is still running, the
  // subscription it waits on is unsubscribed.
  if (fetch_ended_.wait_for(lock, stop_grace, [this] { return !in_fetch_; })) return;
  static_cast<void>(natsSubscription_Unsubscribe(subscription_));
}

void nats_source_object::run_plain(void* handle, void* context,
                                   plumo_source_data_callback_t callback) {
  while (!stopping()) {
    natsMsg* message = nullptr;
    const natsStatus status =
        natsSubscription_NextMsg(&message, subscription_, poll_slice_milliseconds);
    if (status == NATS_TIMEOUT) continue;
    if (status != NATS_OK) {
      note_failure(status);
      continue;
    }
    note_success();
    // Plain messages are not acknowledged, so the outcome is ignored; the message is destroyed
    // only after the callback returns, because the packet borrows from it.
    static_cast<void>(deliver(message, handle, context, callback));
    natsMsg_Destroy(message);
  }
}

bool nats_source_object::deliver(natsMsg* message, void* handle, void* context,
                                 plumo_source_data_callback_t callback) {
  plumo_packet_t packet;
  // Only decoding is guarded; an exception from the callback passes on to start.
  try {
    packet = decoder_.decode(headers_of(message), natsMsg_GetData(message),
                             natsMsg_GetDataLength(message));
  } catch (const std::runtime_error& e) {
    log_.line(nats::trouble_log_level,
              fmt::format(not_a_packet_text, natsMsg_GetSubject(message), e.what()));
    // The message is logged with its subject and reason, and the callback never sees it.
    return false;
  }
  callback(handle, context, packet);
  return true;
}

// A closed connection ends the start; anything else (servers away, a leader being elected) is
// logged once and waited out, a slice at a time.
void nats_source_object::note_failure(natsStatus status) {
  // Only a closed connection ends the start; every other failure is waited out.
  if (natsConnection_IsClosed(connection_.get())) {
    throw std::runtime_error(fmt::format(connection_lost_text, nats::status_text(status)));
  }
  // Only the first failure of a run is logged; failing_ stays set until a fetch succeeds.
  if (!failing_)
    log_.line(nats::trouble_log_level, fmt::format(fetch_failing_text, nats::status_text(status)));
  failing_ = true;
  nats_Sleep(poll_slice_milliseconds);
}

void nats_source_object::note_success() {
  // The resumption is logged only after a failing run.
  if (failing_) log_.line(PLUMO_LOG_INFO, fetch_resumed_text);
  failing_ = false;
}

}  // namespace plumo::nats_source
