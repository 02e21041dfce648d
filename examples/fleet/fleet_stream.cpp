// plumo-fleet-stream: creates the JetStream stream the fleet example publishes into and prints
// how many messages a stream holds, for scripts on machines without a NATS command-line tool.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nats/nats.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "nats_connection.hpp"
#include "nats_handle.hpp"

namespace {

using namespace plumo::host;
namespace nats = plumo::nats;

constexpr const char* program_name = "plumo-fleet-stream";
constexpr const char* default_server = "nats://127.0.0.1:4222";
constexpr int64_t default_wait_ms = 5000;
constexpr int max_replicas = 5;  // JetStream's own limit
constexpr const char* jetstream_error_text = " (JetStream error {})";

struct options {
  std::vector<std::string> servers{default_server};
  int64_t wait_ms = default_wait_ms;
  std::string stream;
  std::vector<std::string> subjects;
  int replicas = 1;
};

// Throws std::runtime_error("<call>: <reason>[ (JetStream error N)]") unless `status` is NATS_OK.
void check(natsStatus status, const std::string& call, jsErrCode js_error = jsErrCode{}) {
  if (status == NATS_OK) return;
  std::string text = call + ": " + nats::status_text(status);
  if (js_error != 0) text += fmt::format(jetstream_error_text, static_cast<int>(js_error));
  throw std::runtime_error(text);
}

// urls holds pointers into the strings of opts.servers, so it is filled only while opts, owned by
// the caller, is alive for the whole call.
nats::options_handle connect_options(const options& opts) {
  natsOptions* raw = nullptr;
  check(natsOptions_Create(&raw), "natsOptions_Create");
  // The options are wrapped right after creation, so a throw from either later check still
  // releases them.
  nats::options_handle owned(raw);
  std::vector<const char*> urls;
  for (const auto& url : opts.servers) urls.push_back(url.c_str());
  check(natsOptions_SetServers(raw, urls.data(), static_cast<int>(urls.size())),
        "natsOptions_SetServers");
  check(natsOptions_SetName(raw, program_name), "natsOptions_SetName");
  return owned;
}

// A connection to the servers and its JetStream context, both released together.
class jetstream_session {
 public:
  explicit jetstream_session(const options& opts) {
    natsConnection* connection = nullptr;
    // The handle returned by connect_options is a temporary that lives until the end of this full
    // expression, which covers the whole connect call.
    check(natsConnection_Connect(&connection, connect_options(opts).get()),
          "natsConnection_Connect");
    // The raw connection is stored only after check passes; on failure the constructor throws and
    // no session exists to release anything.
    connection_.reset(connection);
    jsOptions js_options;
    jsOptions_Init(&js_options);
    // The request timeout comes from --wait-ms, in milliseconds, and is checked positive by
    // describe.
    js_options.Wait = opts.wait_ms;
    jsCtx* context = nullptr;
    check(natsConnection_JetStream(&context, connection, &js_options), "natsConnection_JetStream");
    context_.reset(context);
  }

  jsCtx* context() const { return context_.get(); }

 private:
  // Declared first: the context goes before its connection.
  nats::connection_handle connection_;
  nats::jetstream_handle context_;
};

std::string leader_of(const jsStreamInfo& info) {
  // A stream without cluster information, or with no elected leader, prints "none" instead of
  // dereferencing a null pointer.
  if (info.Cluster == nullptr || info.Cluster->Leader == nullptr) return "none";
  return info.Cluster->Leader;
}

int create_stream(const options& opts) {
  const jetstream_session session(opts);
  // config.Subjects points into this vector, which in turn points into opts.subjects, so both must
  // outlive js_AddStream.
  std::vector<const char*> subjects;
  for (const auto& subject : opts.subjects) subjects.push_back(subject.c_str());
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  config.Name = opts.stream.c_str();
  config.Subjects = subjects.data();
  config.SubjectsLen = static_cast<int>(subjects.size());
  config.Replicas = opts.replicas;
  config.Storage = js_FileStorage;
  jsStreamInfo* raw = nullptr;
  jsErrCode error{};
  // The JetStream error code is handed to check, so a refusal by the server reports its code
  // alongside the status text.
  check(js_AddStream(&raw, session.context(), &config, nullptr, &error),
        "js_AddStream " + opts.stream, error);
  // Wrapped only after check passes, so a failed call never hands a null or partial info to the
  // handle.
  const nats::stream_info_handle info(raw);
  fmt::print("stream {}: subjects {}, replicas {}, leader {}\n", opts.stream,
             fmt::join(opts.subjects, " "), opts.replicas, leader_of(*info));
  return exit_ok;
}

int print_count(const options& opts) {
  const jetstream_session session(opts);
  jsStreamInfo* raw = nullptr;
  jsErrCode error{};
  check(js_GetStreamInfo(&raw, session.context(), opts.stream.c_str(), nullptr, &error),
        "js_GetStreamInfo " + opts.stream, error);
  const nats::stream_info_handle info(raw);
  // Only the message count is printed, on its own line, so a script can read it directly.
  fmt::print("{}\n", info->State.Msgs);
  return exit_ok;
}

void describe(CLI::App& app, options& opts) {
  app.description("Creates a JetStream stream, or prints how many messages one holds.");
  // With the comma delimiter, "-s a,b" yields two server URLs.
  app.add_option("-s,--servers", opts.servers, "server URLs, comma-separated")
      ->delimiter(',')
      ->type_name("URLS")
      ->capture_default_str();
  app.add_option("--wait-ms", opts.wait_ms, "how long a JetStream request may take")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Exactly one subcommand is required, so in main anything that is not "create" is "count".
  app.require_subcommand(1);
  auto* create = app.add_subcommand("create", "create STREAM holding SUBJECTS");
  create->add_option("stream", opts.stream, "stream name")->required();
  create->add_option("--subjects", opts.subjects, "subjects, comma-separated, wildcards allowed")
      ->delimiter(',')
      ->required();
  create->add_option("--replicas", opts.replicas, "copies kept on as many servers")
      ->check(CLI::Range(1, max_replicas))
      ->capture_default_str();
  auto* count = app.add_subcommand("count", "print how many messages STREAM holds");
  count->add_option("stream", opts.stream, "stream name")->required();
  app.footer("Exit codes: 0 done, 1 the servers refused or did not answer, 2 usage error.");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"", program_name};
  options opts;
  describe(app, opts);
  // A result from parse_command_line, such as after help or a usage error, ends the program with
  // that status before any connection is made.
  if (const auto ended = parse_command_line(app, argc, argv)) return *ended;
  // status stays exit_failed when create_stream or print_count throws; the reason goes to stderr.
  int status = exit_failed;
  try {
    status = app.got_subcommand("create") ? create_stream(opts) : print_count(opts);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", program_name, e.what());
  }
  // Runs after every session has been destroyed inside create_stream or print_count, on both the
  // success path and the failure path.
  nats_Close();
  return status;
}
