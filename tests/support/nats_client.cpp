// The kit's own libnats connection: streams, message counts, leaders and consumer states.
#include "nats_client.hpp"

#include <memory>
#include <stdexcept>
#include <thread>

#include "nats_handle.hpp"

namespace plumo::testing {
namespace {

using clock_type = std::chrono::steady_clock;
// Milliseconds each JetStream request waits for its answer, passed as jsOptions.Wait.
constexpr int64_t request_wait_ms = 5000;
// Pause between two attempts of poll_until.
constexpr auto poll_interval = std::chrono::milliseconds(20);

// The `urls` strings must outlive natsOptions_SetServers, which receives only their c_str
// pointers. The handle frees the options if any later check throws. When both a token and a user
// are given, both are set.
nats::options_handle client_options(const nats_servers& servers) {
  natsOptions* raw = nullptr;
  check_nats(natsOptions_Create(&raw), "natsOptions_Create");
  nats::options_handle options(raw);
  const std::vector<std::string> urls = servers.urls();
  std::vector<const char*> url_pointers;
  for (const auto& url : urls) url_pointers.push_back(url.c_str());
  check_nats(natsOptions_SetServers(raw, url_pointers.data(), static_cast<int>(urls.size())),
             "natsOptions_SetServers");
  const nats_auth& auth = servers.auth();
  if (!auth.token.empty()) check_nats(natsOptions_SetToken(raw, auth.token.c_str()), "token");
  if (!auth.user.empty()) {
    check_nats(natsOptions_SetUserInfo(raw, auth.user.c_str(), auth.password.c_str()), "user");
  }
  check_nats(natsOptions_SetName(raw, nats_kit_connection_name), "natsOptions_SetName");
  // -1 reconnects without limit, and the 50 ms wait keeps reconnects quick while tests kill and
  // restart nodes.
  check_nats(natsOptions_SetMaxReconnect(raw, -1), "natsOptions_SetMaxReconnect");
  check_nats(natsOptions_SetReconnectWait(raw, 50), "natsOptions_SetReconnectWait");
  return options;
}

// The handle frees the info when the caller's copy goes out of scope. A failure throws with the
// JetStream error code in the message.
nats::stream_info_handle stream_info(jsCtx* jetstream, const std::string& stream) {
  jsStreamInfo* info = nullptr;
  jsErrCode error{};
  check_nats(js_GetStreamInfo(&info, jetstream, stream.c_str(), nullptr, &error),
             "js_GetStreamInfo " + stream, error);
  return nats::stream_info_handle(info);
}

// A cluster with no replicas listed counts as all current.
bool all_current(const jsClusterInfo& cluster) {
  for (int index = 0; index < cluster.ReplicasLen; ++index) {
    if (!cluster.Replicas[index]->Current) return false;
  }
  return true;
}

// Retries `attempt` until it returns true; errors count as "not yet" until the deadline, when
// the last one is thrown again.
template <typename Attempt>
void poll_until(std::chrono::seconds limit, const std::string& what, Attempt attempt) {
  // The deadline is checked only after a failed attempt, so the attempt runs at least once even
  // with a zero limit. Only std::runtime_error counts as "not yet"; any other exception leaves at
  // once. `last_error` is reset each round, so the message names only the final attempt's error.
  const auto deadline = clock_type::now() + limit;
  for (;;) {
    std::string last_error;
    try {
      if (attempt()) return;
    } catch (const std::runtime_error& e) {
      last_error = e.what();
    }
    if (clock_type::now() > deadline) {
      throw std::runtime_error(what + " not reached within " + std::to_string(limit.count()) +
                               " s" + (last_error.empty() ? "" : ": " + last_error));
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace

// Builds a message such as "js_AddStream orders: <status text> (JetStream error <code>): <last
// error>". The JetStream part appears only for a non-zero code, and the last-error part only when
// libnats has a non-empty one.
void check_nats(natsStatus status, const std::string& call, jsErrCode js_error) {
  if (status == NATS_OK) return;
  std::string text = call + ": " + natsStatus_GetText(status);
  if (js_error != 0) text += " (JetStream error " + std::to_string(js_error) + ")";
  const char* last = nats_GetLastError(nullptr);
  if (last != nullptr && *last != '\0') text += ": " + std::string(last);
  throw std::runtime_error(text);
}

// The options handle frees the options when the constructor ends.
nats_client::nats_client(const nats_servers& servers) {
  const auto options = client_options(servers);
  check_nats(natsConnection_Connect(&connection_, options.get()), "natsConnection_Connect");
  jsOptions js_options;
  jsOptions_Init(&js_options);
  js_options.Wait = request_wait_ms;
  const natsStatus status = natsConnection_JetStream(&jetstream_, connection_, &js_options);
  // A throwing constructor runs no destructor, so the connection is destroyed here by hand before
  // check_nats throws.
  if (status != NATS_OK) natsConnection_Destroy(connection_);
  check_nats(status, "natsConnection_JetStream");
}

nats_client::~nats_client() {
  // The JetStream context is destroyed before the connection it was created from.
  jsCtx_Destroy(jetstream_);
  natsConnection_Destroy(connection_);
}

// The `subjects` pointers refer into `setup.subjects` and must stay valid until js_AddStream
// returns. The stream info that js_AddStream returns is only freed.
void nats_client::create_stream(const stream_setup& setup) {
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  std::vector<const char*> subjects;
  for (const auto& subject : setup.subjects) subjects.push_back(subject.c_str());
  config.Name = setup.name.c_str();
  config.Subjects = subjects.data();
  config.SubjectsLen = static_cast<int>(subjects.size());
  config.Replicas = setup.replicas;
  config.Storage = js_FileStorage;
  // The window is given in nanoseconds: the default of 2 minutes becomes 120000000000.
  config.Duplicates = std::chrono::nanoseconds(setup.duplicate_window).count();
  jsStreamInfo* info = nullptr;
  jsErrCode error{};
  check_nats(js_AddStream(&info, jetstream_, &config, nullptr, &error),
             "js_AddStream " + setup.name, error);
  jsStreamInfo_Destroy(info);
}

uint64_t nats_client::message_count(const std::string& stream) {
  // The temporary handle lives until the end of the full expression, so State.Msgs is read before
  // the info is freed.
  return stream_info(jetstream_, stream)->State.Msgs;
}

void nats_client::purge_stream(const std::string& stream) {
  jsErrCode error{};
  check_nats(js_PurgeStream(jetstream_, stream.c_str(), nullptr, &error),
             "js_PurgeStream " + stream, error);
}

std::string nats_client::stream_leader(const std::string& stream) {
  const auto info = stream_info(jetstream_, stream);
  // Returns "" both when the info carries no cluster part and when the cluster has no leader.
  if (info->Cluster == nullptr || info->Cluster->Leader == nullptr) return "";
  return info->Cluster->Leader;
}

consumer_state nats_client::consumer(const std::string& stream, const std::string& durable) {
  jsConsumerInfo* raw = nullptr;
  jsErrCode error{};
  check_nats(js_GetConsumerInfo(&raw, jetstream_, stream.c_str(), durable.c_str(), nullptr, &error),
             "js_GetConsumerInfo " + durable, error);
  const nats::consumer_info_handle info(raw);
  // The fields are copied out before `info` frees the consumer info at the end of the scope.
  // `delivered` and `ack_floor` are stream sequences, not consumer sequences.
  return {info->Delivered.Stream, info->AckFloor.Stream, info->NumAckPending, info->NumPending};
}

uint64_t nats_client::publish(const std::string& subject, std::string_view data,
                              const std::string& msg_id) {
  natsMsg* raw = nullptr;
  check_nats(
      natsMsg_Create(&raw, subject.c_str(), nullptr, data.data(), static_cast<int>(data.size())),
      "natsMsg_Create");
  // Frees the message on every way out, a throw included.
  const nats::message_handle message(raw);
  jsPubOptions options;
  jsPubOptions_Init(&options);
  if (!msg_id.empty()) options.MsgId = msg_id.c_str();
  jsPubAck* ack = nullptr;
  jsErrCode error{};
  check_nats(js_PublishMsg(&ack, jetstream_, raw, &options, &error), "js_PublishMsg " + subject,
             error);
  // The return value is read before `owned_ack` frees the acknowledgement.
  const nats::publish_ack_handle owned_ack(ack);
  return ack->Sequence;
}

void nats_client::wait_for_messages(const std::string& stream, uint64_t count,
                                    std::chrono::seconds limit) {
  // While a node restarts, failing stream lookups throw runtime_error, which poll_until treats as
  // "not yet".
  poll_until(limit, stream + " holding " + std::to_string(count) + " messages",
             [&] { return message_count(stream) >= count; });
}

void nats_client::wait_for_consumer(const std::string& stream, const std::string& durable,
                                    const std::function<bool(const consumer_state&)>& done,
                                    std::chrono::seconds limit) {
  // A durable that does not exist yet makes js_GetConsumerInfo fail, which also counts as "not
  // yet".
  poll_until(limit, "the awaited state of consumer " + durable,
             [&] { return done(consumer(stream, durable)); });
}

void nats_client::wait_for_stream_ready(const std::string& stream, std::chrono::seconds limit) {
  // A stream whose info has no cluster part counts as ready at once. Otherwise it needs a
  // non-empty leader name and every listed replica current.
  poll_until(limit, stream + " led with every replica current", [&] {
    const auto info = stream_info(jetstream_, stream);
    const jsClusterInfo* cluster = info->Cluster;
    return cluster == nullptr ||
           (cluster->Leader != nullptr && *cluster->Leader != '\0' && all_current(*cluster));
  });
}

}  // namespace plumo::testing
