// The NATS sink and source against one real server: packets of every shape through sink, stream
// and source byte-exact, at-least-once across a consumer that stops, plain subjects, and the
// refusals a user meets (bad parameters, wrong credentials, no server, a subject outside the
// stream, a stream that refuses, a server that is gone at release).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nats_fixture.hpp"

namespace {

using namespace plumo::testing;

class NatsPlugins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_ = std::make_unique<nats_servers>(1); }
  static void TearDownTestSuite() { servers_.reset(); }

  // A stream of its own for each test, on subjects "<name>.>".
  std::string new_stream() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    nats_client(*servers_).create_stream({name, {name + ".>"}});
    return name;
  }

  std::string sink_init(const std::string& stream, const std::string& extra = "") {
    return nats_init(*servers_, "\"stream\": \"" + stream + "\", \"subject\": \"" + stream +
                                    ".{packet_type}\"" + (extra.empty() ? "" : ", " + extra));
  }

  std::string source_init(const std::string& stream, const std::string& durable) {
    return nats_init(*servers_, "\"stream\": \"" + stream + "\", \"durable\": \"" + durable + "\"");
  }

  // Init that must succeed, its log lines kept in log_.
  void* open(loaded_plugin& plugin, const std::string& init) {
    void* handle = nullptr;
    const int32_t result = plugin.init(init.c_str(), &handle, log_);
    if (result != 0) throw std::runtime_error("init failed: " + init);
    return handle;
  }

  static std::unique_ptr<nats_servers> servers_;
  callback_log log_;
  loaded_plugin sink_{"plumo-nats-sink"};
  loaded_plugin source_{"plumo-nats-source"};
};

std::unique_ptr<nats_servers> NatsPlugins::servers_;

// Packets of every shape the interface allows.
std::vector<packet_copy> varied_packets() {
  std::string binary(256, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i);
  return {
      {"line of text", "TEST_DATA", "ascii", 1, 1700000000123456, "{\"file\":\"a.log\"}",
       "{\"line\":3}"},
      {"", "EN10MB", "network", 2, -1, std::nullopt, std::nullopt},
      {std::string(1 << 20, 'x'), "BIG", "ascii", 0, INT64_MAX, "", ""},
      {binary, std::nullopt, "binary", 7, INT64_MIN, "{\n  \"pretty\": true\n}", " 100% padded\t"},
      {"caf\xc3\xa9", "f", "ascii", -5, 0, "{\"k\":\"\xff\xfe\"}", "%41%"},
  };
}

TEST_F(NatsPlugins, EveryFieldComesBackByteExact) {
  const std::string stream = new_stream();
  void* sink = open(sink_, sink_init(stream).c_str());
  const std::vector<packet_copy> sent = varied_packets();
  callback_log log;
  for (const packet_copy& packet : sent) {
    ASSERT_EQ(sink_.sink().data(sink, &log, callback_log::on_progress, packet.view()), 0)
        << sink_.last_error(sink).message;
  }
  EXPECT_EQ(sink_.release(sink), 0);
  EXPECT_EQ(nats_client(*servers_).message_count(stream), sent.size());
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.progress.back().name, stream);

  void* source = open(source_, source_init(stream, "reader").c_str());
  running_source run(source_, source);
  ASSERT_TRUE(run.wait_for(sent.size()));
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(run.packets(), sent);
}

TEST_F(NatsPlugins, ProgressCountsAcknowledgedPackets) {
  const std::string stream = new_stream();
  void* sink = open(sink_, sink_init(stream).c_str());
  callback_log log;
  const packet_copy packet{"p", "TEST_DATA", "ascii", 1, 1, std::nullopt, std::nullopt};
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(sink_.sink().data(sink, &log, callback_log::on_progress, packet.view()), 0);
  }
  ASSERT_EQ(log.progress.size(), 500u);
  for (size_t i = 1; i < log.progress.size(); ++i) {
    EXPECT_LE(log.progress[i - 1].count, log.progress[i].count);
    EXPECT_LE(log.progress[i].count, i + 1);  // never more than were published
  }
  EXPECT_EQ(sink_.release(sink), 0);
  EXPECT_EQ(nats_client(*servers_).message_count(stream), 500u);
}

// A consumer that stops part way leaves the rest to the next start of the same durable: every
// packet arrives, and nothing acknowledged arrives twice.
TEST_F(NatsPlugins, DurableConsumerResumesWhereItStopped) {
  const std::string stream = new_stream();
  void* sink = open(sink_, sink_init(stream).c_str());
  const int total = 2000;
  for (int i = 0; i < total; ++i) {
    const packet_copy packet{std::to_string(i), "TEST_DATA", "ascii", 1, i,
                             std::nullopt,      std::nullopt};
    ASSERT_EQ(sink_.sink().data(sink, nullptr, nullptr, packet.view()), 0);
  }
  ASSERT_EQ(sink_.release(sink), 0);

  std::vector<int> seen(total, 0);
  auto tally = [&](const std::vector<packet_copy>& packets) {
    for (const packet_copy& packet : packets) ++seen.at(std::stoi(packet.payload));
  };
  {
    void* first = open(source_, source_init(stream, "resumer").c_str());
    running_source run(source_, first);
    ASSERT_TRUE(run.wait_for(300));
    EXPECT_EQ(run.stop(), 0);
    tally(run.packets());
    source_.release(first);
  }
  void* second = open(source_, source_init(stream, "resumer").c_str());
  running_source run(source_, second);
  size_t have = 0;
  for (int i = 0; i < total; ++i) have += seen[i] != 0 ? 1 : 0;
  ASSERT_TRUE(run.wait_for(total - have));
  EXPECT_EQ(run.stop(), 0);
  tally(run.packets());
  for (int i = 0; i < total; ++i) EXPECT_EQ(seen[i], 1) << "packet " << i;
}

TEST_F(NatsPlugins, PlainSubjectCarriesPacketsWithoutAStream) {
  void* source = open(source_, nats_init(*servers_, "\"subject\": \"plain.>\"").c_str());
  running_source run(source_, source);
  void* sink = open(sink_, nats_init(*servers_, "\"subject\": \"plain.{format}\"").c_str());
  const std::vector<packet_copy> sent = varied_packets();
  callback_log log;
  for (const packet_copy& packet : sent) {
    const packet_copy named = [&] {
      packet_copy copy = packet;
      if (!copy.format) copy.format = "none";
      return copy;
    }();
    ASSERT_EQ(sink_.sink().data(sink, &log, callback_log::on_progress, named.view()), 0);
  }
  EXPECT_EQ(sink_.release(sink), 0);
  ASSERT_TRUE(run.wait_for(sent.size()));
  EXPECT_EQ(run.stop(), 0);
  ASSERT_EQ(run.packets().size(), sent.size());
  EXPECT_EQ(run.packets()[3].payload, sent[3].payload);
  EXPECT_EQ(*run.packets()[3].format, "none");
  EXPECT_EQ(log.progress.back(), (progress_report{"plain.{format}", sent.size()}));
}

TEST_F(NatsPlugins, StopEndsAnIdleStart) {
  const std::string stream = new_stream();
  void* source = open(source_, source_init(stream, "idle").c_str());
  running_source run(source_, source);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(run.stop(), 0);
  const auto took = std::chrono::steady_clock::now() - asked;
  std::printf("stop of an idle start returned after %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_TRUE(run.packets().empty());
}

// A stop ends the subscription under a fetch waiting on an idle stream. What is published after
// that reaches the next consumer of the durable at once, not after the acknowledgement wait (30
// s) that a message handed to the ended fetch would need.
TEST_F(NatsPlugins, StopOfAWaitingFetchStrandsNothing) {
  const std::string stream = new_stream();
  void* sink = open(sink_, sink_init(stream));
  const packet_copy first{"first", "TEST_DATA", "ascii", 1, 1, std::nullopt, std::nullopt};
  const packet_copy second{"second", "TEST_DATA", "ascii", 1, 2, std::nullopt, std::nullopt};
  {
    ASSERT_EQ(sink_.sink().data(sink, nullptr, nullptr, first.view()), 0);
    void* source = open(source_, source_init(stream, "handover"));
    running_source run(source_, source);
    ASSERT_TRUE(run.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the next, idle fetch
    EXPECT_EQ(run.stop(), 0);
    EXPECT_EQ(run.packets(), std::vector<packet_copy>{first});
  }
  ASSERT_EQ(sink_.sink().data(sink, nullptr, nullptr, second.view()), 0);
  EXPECT_EQ(sink_.release(sink), 0);
  void* source = open(source_, source_init(stream, "handover"));
  running_source run(source_, source);
  ASSERT_TRUE(run.wait_for(1, std::chrono::seconds(10)));
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(run.packets(), std::vector<packet_copy>{second});
}

struct init_refusal {
  const char* members;  // beside "servers"
  const char* message;
};

TEST_F(NatsPlugins, SinkRefusesBadParametersBeforeConnecting) {
  const init_refusal cases[] = {
      {"\"max_pending\": 0", "max_pending must be an integer from 1 to 1000000"},
      {"\"max_pending\": 1.5", "max_pending must be an integer from 1 to 1000000"},
      {"\"ack_timeout_ms\": -1", "ack_timeout_ms must be an integer from 1 to 3600000"},
      {"\"stream\": \"\"", "stream must be a non-empty string"},
      {"\"subject\": 7", "subject must be a string"},
      {"\"subject\": \"a.*\"",
       "subject \"a.*\" is not a valid subject template: tokens separated by dots, no "
       "wildcards, placeholders {packet_type} and {format}"},
      {"\"subject\": \"a.{kind}\"",
       "subject \"a.{kind}\" is not a valid subject template: tokens separated by dots, no "
       "wildcards, placeholders {packet_type} and {format}"},
      {"\"password\": \"s3cret\"", "password needs a user"},
      {"\"user\": \"u\", \"token\": \"t0ken\"", "token and user cannot both be given"},
      {"\"tls\": {\"cert_file\": \"c.pem\"}", "tls cert_file and key_file go together"},
      {"\"tls\": {\"ca\": \"c.pem\"}", "tls takes ca_file, cert_file and key_file"},
      {"\"tls\": true", "tls must be an object"},
      {"\"user\": 1", "user must be a string"},
  };
  for (const init_refusal& c : cases) {
    callback_log log;
    void* handle = nullptr;
    EXPECT_EQ(sink_.init(nats_init(*servers_, c.members).c_str(), &handle, log), 1) << c.members;
    EXPECT_EQ(log.init_errors, (std::vector<message_report>{{c.message, 1}})) << c.members;
  }
  for (const char* servers : {"[]", "\"nats://127.0.0.1:4222\"", "[1]"}) {
    callback_log log;
    void* handle = nullptr;
    const std::string init = std::string("{\"servers\": ") + servers + "}";
    EXPECT_EQ(sink_.init(init.c_str(), &handle, log), 1);
    EXPECT_EQ(log.init_errors,
              (std::vector<message_report>{{"servers must be a non-empty array of strings", 1}}));
  }
}

TEST_F(NatsPlugins, SourceRefusesBadParameters) {
  const init_refusal cases[] = {
      {"", "either stream or subject must be given"},
      {"\"stream\": \"S\", \"subject\": \"a\"",
       "subject is for plain subscriptions; with a stream use filter_subject"},
      {"\"subject\": \"a\", \"durable\": \"d\"", "durable, filter_subject and batch need a stream"},
      {"\"stream\": \"S\", \"batch\": 0", "batch must be an integer from 1 to 1000"},
      {"\"stream\": \"S\", \"batch\": 1001", "batch must be an integer from 1 to 1000"},
      {"\"stream\": \"\"", "stream must be a non-empty string"},
      {"\"stream\": \"NoSuchStream\"", "cannot use stream NoSuchStream: stream not found"},
  };
  for (const init_refusal& c : cases) {
    callback_log log;
    void* handle = nullptr;
    EXPECT_EQ(source_.init(nats_init(*servers_, c.members).c_str(), &handle, log), 1) << c.members;
    EXPECT_EQ(log.init_errors, (std::vector<message_report>{{c.message, 1}})) << c.members;
  }
}

TEST_F(NatsPlugins, NoServerFailsInitNamingTheServers) {
  nats_servers gone(1);
  const std::string url = gone.url(0);
  gone.kill(0);
  for (loaded_plugin* plugin : {&sink_, &source_}) {
    callback_log log;
    void* handle = nullptr;
    const std::string init = "{\"servers\": [\"" + url + "\"]" +
                             (plugin == &source_ ? ", \"subject\": \"a\"" : "") + "}";
    EXPECT_EQ(plugin->init(init.c_str(), &handle, log), 1);
    EXPECT_EQ(log.init_errors,
              (std::vector<message_report>{
                  {"cannot connect to " + url + ": No server available for connection", 1}}));
  }
}

TEST_F(NatsPlugins, StreamThatIsMissingFailsSinkInit) {
  callback_log log;
  void* handle = nullptr;
  EXPECT_EQ(sink_.init(sink_init("Missing").c_str(), &handle, log), 1);
  ASSERT_EQ(log.init_errors.size(), 1u);
  EXPECT_EQ(log.init_errors[0].message.rfind("cannot use stream Missing: ", 0), 0u)
      << log.init_errors[0].message;
}

TEST_F(NatsPlugins, PacketsOutsideTheStreamOrSubjectAreRefused) {
  const std::string stream = new_stream();
  void* sink = open(sink_, nats_init(*servers_, "\"stream\": \"" + stream +
                                                    "\", \"subject\": \"elsewhere.{packet_type}\"")
                               .c_str());
  const packet_copy packet{"p", "TEST_DATA", "ascii", 1, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(sink_.sink().data(sink, nullptr, nullptr, packet.view()), 100);
  EXPECT_EQ(sink_.last_error(sink),
            (message_report{"subject elsewhere.ascii is not in stream " + stream, 100}));

  void* own = open(sink_, sink_init(stream).c_str());
  const packet_copy dotted{"p", "F", "a.b", 1, 1, std::nullopt, std::nullopt};
  EXPECT_EQ(sink_.sink().data(own, nullptr, nullptr, dotted.view()), 100);
  EXPECT_EQ(sink_.last_error(own),
            (message_report{"packet_type \"a.b\" cannot be part of a subject", 100}));
  plumo_packet_t null_data = packet.view();
  null_data.data = nullptr;
  EXPECT_EQ(sink_.sink().data(own, nullptr, nullptr, null_data), 100);
  EXPECT_EQ(sink_.last_error(own),
            (message_report{"packet data is null but data_size is not 0", 100}));
  EXPECT_EQ(sink_.release(own), 0);
  EXPECT_EQ(nats_client(*servers_).message_count(stream), 0u);
}

// A stream that holds one message and refuses more: the refusal fails a later data call and the
// release, with the stream's reason; nothing is dropped without a word.
TEST_F(NatsPlugins, RefusedPublishFailsTheNextDataCall) {
  const std::string name = "Full";
  {
    nats_client client(*servers_);
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    config.Name = name.c_str();
    const char* subjects[] = {"Full.>"};
    config.Subjects = subjects;
    config.SubjectsLen = 1;
    config.MaxMsgs = 1;
    config.Discard = js_DiscardNew;
    jsStreamInfo* info = nullptr;
    jsErrCode code{};
    check_nats(js_AddStream(&info, client.jetstream(), &config, nullptr, &code), "add stream",
               code);
    jsStreamInfo_Destroy(info);
  }
  callback_log log;
  void* sink = nullptr;
  ASSERT_EQ(sink_.init(sink_init(name).c_str(), &sink, log), 0);
  const packet_copy packet{"p", "TEST_DATA", "ascii", 1, 1, std::nullopt, std::nullopt};
  int32_t result = 0;
  int calls = 0;
  while (result == 0 && calls < 100000) {
    result = sink_.sink().data(sink, nullptr, nullptr, packet.view());
    ++calls;
  }
  ASSERT_EQ(result, 100);
  const message_report error = sink_.last_error(sink);
  EXPECT_EQ(error.code, 100);
  EXPECT_NE(error.message.find("not acknowledged"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("maximum messages exceeded"), std::string::npos) << error.message;
  // One more publish that the stream refuses after the call returned: the release reports it.
  while (sink_.sink().data(sink, nullptr, nullptr, packet.view()) != 0) {
  }
  EXPECT_EQ(sink_.release(sink), 100);
  ASSERT_FALSE(log.logs.empty());
  EXPECT_NE(log.logs.back().message.find(" packets were not acknowledged by stream Full: "),
            std::string::npos)
      << log.logs.back().message;
  EXPECT_EQ(nats_client(*servers_).message_count(name), 1u);
}

TEST_F(NatsPlugins, WrongCredentialsAreRefusedWithoutEchoingThem) {
  nats_servers guarded(1, nats_auth{"plumo", "right-password", ""});
  for (loaded_plugin* plugin : {&sink_, &source_}) {
    callback_log log;
    void* handle = nullptr;
    const std::string init =
        nats_init(guarded, "\"user\": \"plumo\", \"password\": \"wrong-pw\"") + "";
    const std::string with_subject =
        plugin == &source_ ? init.substr(0, init.size() - 1) + ", \"subject\": \"a\"}" : init;
    EXPECT_EQ(plugin->init(with_subject.c_str(), &handle, log), 1);
    ASSERT_EQ(log.init_errors.size(), 1u);
    EXPECT_EQ(log.init_errors[0].message,
              "cannot connect to " + guarded.url(0) + ": Authorization Violation");
    EXPECT_EQ(log.init_errors[0].message.find("wrong-pw"), std::string::npos);
  }
  void* sink = open(
      sink_, nats_init(guarded, "\"user\": \"plumo\", \"password\": \"right-password\"").c_str());
  EXPECT_EQ(sink_.release(sink), 0);
  // A password inside a server URL is not repeated either.
  callback_log log;
  void* handle = nullptr;
  const std::string url =
      "nats://plumo:wrong-pw@127.0.0.1:" + std::to_string(guarded.ports(0).client);
  EXPECT_EQ(sink_.init(("{\"servers\": [\"" + url + "\"]}").c_str(), &handle, log), 1);
  ASSERT_EQ(log.init_errors.size(), 1u);
  EXPECT_EQ(log.init_errors[0].message.find("wrong-pw"), std::string::npos)
      << log.init_errors[0].message;
}

// The server dies with publishes unacknowledged: release waits no longer than ack_timeout_ms,
// fails, and says how many packets were not acknowledged.
TEST_F(NatsPlugins, ServerGoneAtReleaseIsReported) {
  nats_servers lone(1);
  nats_client(lone).create_stream({"Lone", {"Lone.>"}});
  callback_log log;
  void* sink = nullptr;
  const std::string init = nats_init(
      lone, "\"stream\": \"Lone\", \"subject\": \"Lone.{packet_type}\", \"ack_timeout_ms\": 300");
  ASSERT_EQ(sink_.init(init.c_str(), &sink, log), 0);
  lone.kill(0);
  const packet_copy packet{"p", "TEST_DATA", "ascii", 1, 1, std::nullopt, std::nullopt};
  int published = 0;
  for (int i = 0; i < 10; ++i) {
    published += sink_.sink().data(sink, nullptr, nullptr, packet.view()) == 0 ? 1 : 0;
  }
  EXPECT_EQ(sink_.release(sink), 100);
  const std::string expected = std::to_string(published) +
                               " packets were not acknowledged by stream Lone: no "
                               "acknowledgement within ack_timeout_ms";
  bool reported = false;
  for (const log_report& line : log.logs) reported = reported || line.message == expected;
  EXPECT_TRUE(reported) << "no log line " << expected;
}

}  // namespace
