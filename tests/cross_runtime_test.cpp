// Exceptions thrown by the host's C++ runtime inside callbacks are caught by the plug-in, which
// carries a runtime of its own. Each case runs in a fresh process, where the plug-in's unwinder
// has never run before the host's exception reaches it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin_harness.hpp"
#include "scratch_files.hpp"

namespace plumo::testing {
namespace {

class CrossRuntime : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for each EXPECT_EXIT, so the child loads the
  // plug-in for the first time.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exits with 0 only if `check` holds in a process that loads the plug-in afresh.
template <typename Check>
void in_fresh_process(Check check) {
  // The child passes only if it exits with 0, which means check returned true; no stderr text is
  // required.
  EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(CrossRuntime, VersionCallbackThrowingIsCaughtByEachPlugin) {
  for (const char* name :
       {"plumo-ascii-file-sink", "plumo-stdout-sink", "plumo-test-sink", "plumo-test-source"}) {
    SCOPED_TRACE(name);
    in_fresh_process([name] {
      loaded_plugin plugin(name);
      throwing_callbacks::calls = 0;
      // Each plug-in's version export must catch the throw from its callback, return PLUMO_FAILED,
      // and call the callback only once.
      const auto version = plugin.version_export();
      return version(nullptr, &throwing_callbacks::version) == PLUMO_FAILED &&
             throwing_callbacks::calls == 1;
    });
  }
}

TEST_F(CrossRuntime, StdoutSinkSchemaAndLastErrorCallbacksThrowingAreCaught) {
  in_fresh_process([] {
    loaded_plugin plugin("plumo-stdout-sink");
    throwing_callbacks::calls = 0;
    const bool schema_failed =
        plugin.schema_export()(nullptr, &throwing_callbacks::schema) == PLUMO_FAILED;
    void* handle = plugin.must_init();
    plugin.sink().get_last_error(handle, nullptr, &throwing_callbacks::last_error);
    // The count of 2 is one call from the schema export and one from get_last_error. Both throws
    // are caught, and the last error stays empty with code 0.
    return schema_failed && throwing_callbacks::calls == 2 &&
           plugin.last_error(handle) == message_report{"", 0};
  });
}

TEST_F(CrossRuntime, TestSinkProgressCallbackThrowingLeavesLastErrorUnchanged) {
  in_fresh_process([] {
    loaded_plugin plugin("plumo-test-sink");
    void* handle = plugin.must_init();
    throwing_callbacks::calls = 0;
    const int32_t result =
        plugin.sink().data(handle, nullptr, &throwing_callbacks::progress, test_packet());
    // The throwing progress callback makes data fail, but the sink records no message for it.
    return result == PLUMO_FAILED && throwing_callbacks::calls == 1 &&
           plugin.last_error(handle) == message_report{"", 0};
  });
}

TEST_F(CrossRuntime, FileSinkSchemaCallbackThrowingReturns100) {
  in_fresh_process([] {
    loaded_plugin plugin("plumo-ascii-file-sink");
    throwing_callbacks::calls = 0;
    return plugin.sink().init_parameters(nullptr, &throwing_callbacks::schema) == PLUMO_FAILED &&
           throwing_callbacks::calls == 1;
  });
}

TEST_F(CrossRuntime, FileSinkProgressCallbackThrowingIsRecordedAfterTheWrite) {
  for (auto progress :
       {&throwing_callbacks::progress, &throwing_callbacks::non_standard_progress}) {
    // A standard exception's own text becomes the last error; a non-standard one is recorded as
    // "unknown error".
    const bool standard = progress == &throwing_callbacks::progress;
    in_fresh_process([progress, standard] {
      temp_dir dir;
      loaded_plugin plugin("plumo-ascii-file-sink");
      void* handle = plugin.must_init(file_sink_config((dir / "out.txt").string()).c_str());
      throwing_callbacks::calls = 0;
      const int32_t result = plugin.sink().data(handle, nullptr, progress, text_packet("a"));
      const message_report expected{standard ? "host progress callback failed" : "unknown error",
                                    100};
      return result == PLUMO_FAILED && throwing_callbacks::calls == 1 &&
             plugin.last_error(handle) == expected && read_file(dir / "out.txt") == "a";
    });
  }
}

TEST_F(CrossRuntime, FileSinkLogCallbackThrowingFailsInitThroughTheErrorCallback) {
  in_fresh_process([] {
    temp_dir dir;
    loaded_plugin plugin("plumo-ascii-file-sink");
    callback_log log;
    const std::string config = file_sink_config((dir / "out.txt").string());
    plumo_plugin_init_parameters_t record = log.init_record(config.c_str());
    // The error callback stays the log's own; only the log callback is replaced by one that
    // throws.
    record.log_callback = [](void*, void*, int32_t, const char*) {
      throw std::runtime_error("host log callback failed");
    };
    void* handle = nullptr;
    const int32_t result = plugin.sink().init(&handle, record);
    // The throw's text reaches the error callback with code 1, and the handle stays null.
    return result == PLUMO_INIT_FAILED && handle == nullptr &&
           log.init_errors == std::vector<message_report>{{"host log callback failed", 1}};
  });
}

TEST_F(CrossRuntime, FileSinkLastErrorCallbackThrowingIsSwallowed) {
  in_fresh_process([] {
    temp_dir dir;
    loaded_plugin plugin("plumo-ascii-file-sink");
    void* handle = plugin.must_init(file_sink_config((dir / "out.txt").string()).c_str());
    throwing_callbacks::calls = 0;
    plugin.sink().get_last_error(handle, nullptr, &throwing_callbacks::last_error);
    // After the throw is swallowed, the handle still accepts data.
    return throwing_callbacks::calls == 1 &&
           plugin.sink().data(handle, nullptr, nullptr, text_packet("a")) == PLUMO_OK;
  });
}

TEST_F(CrossRuntime, SourceDataCallbackThrowingIsRecorded) {
  in_fresh_process([] {
    loaded_plugin plugin("plumo-test-source");
    void* handle = plugin.must_init();
    auto throwing = [](void*, void*, plumo_packet_t) {
      throw std::runtime_error("host data callback failed");
    };
    // start sends packets to the throwing callback, so it fails and keeps the exception's text,
    // with code 100, as the last error.
    return plugin.source().start(handle, nullptr, throwing) == PLUMO_FAILED &&
           plugin.last_error(handle) == message_report{"host data callback failed", 100};
  });
}

}  // namespace
}  // namespace plumo::testing
