// plumo-stdout-sink shares the process's standard output with its host: what it prints keeps
// its place among the host's own output and is all there when the process exits normally.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "stdout_redirect.hpp"
#include "stdout_sink_support.hpp"

namespace plumo::testing {
namespace {

using StdoutSinkProcess = StdoutSinkTest;

TEST_F(StdoutSinkProcess, KeepsItsPlaceAmongTheHostsOutput) {
  void* handle = plugin.must_init();
  int32_t results = 0;
  const std::string output = capture_stdout([&] {
    std::printf("host printf\n");
    results |= sink.data(handle, nullptr, nullptr, make_packet("ascii", "F", "plug-in text"));
    std::cout << "host stream ";
    results |= sink.data(handle, nullptr, nullptr, make_packet("binary", "F", "\x01\x02"));
    std::fputs("host fputs", stdout);
    results |= sink.data(handle, nullptr, nullptr, make_packet("network", "F", "", "[true]"));
    std::cout << "host end\n";
  });
  EXPECT_EQ(results, 0);
  EXPECT_EQ(output,
            "host printf\nplug-in text\nhost stream [binary][F] 01 02 \n"
            "host fputs[network][F] \n[network][F] [\n  true\n]\nhost end\n");
}

// Standard output that cannot be written for a while (fd 1 open for reading only), then can
// again: packets printed afterwards are all there.
TEST_F(StdoutSinkProcess, AFailedWriteDoesNotSilenceLaterPackets) {
  void* handle = plugin.must_init();
  const std::string payload(3000, '\x11');  // a line longer than the C library's buffer
  int32_t results[2] = {-1, -1};
  const std::string output = capture_stdout([&] {
    const int read_only = open("/dev/null", O_RDONLY);
    {
      const stdout_redirect unwritable(read_only);
      results[0] = sink.data(handle, nullptr, nullptr, make_packet("binary", "F", payload));
    }
    close(read_only);
    std::clearerr(stdout);
    results[1] = sink.data(handle, nullptr, nullptr, make_packet("ascii", "F", "after"));
  });
  EXPECT_EQ(results[0], PLUMO_OK);  // write errors are not reported
  EXPECT_EQ(results[1], PLUMO_OK);
  EXPECT_EQ(output.substr(output.size() - std::min<size_t>(output.size(), 6)), "after\n");
}

struct child_output {
  std::string output;
  int status;
};

// Runs `child` in a forked process whose fd 1 is a pipe, then ends that process with exit(0),
// which flushes nothing but what the C library flushes at a normal exit.
child_output run_child(const std::function<void()>& child) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[1]);
    child();
    std::exit(0);
  }
  close(pipe_fds[1]);
  child_output result{{}, -1};
  char chunk[4096];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) result.output.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// Packets of every kind, large enough to fill the standard output buffer many times, then a
// short line that stays in the buffer until the process exits.
void print_session(const host::sink_exports& sink, void* handle) {
  const std::string payload(1500, '\x5a');
  for (int i = 0; i < 200; ++i) {
    sink.data(handle, nullptr, nullptr, make_packet("binary", "F", payload));
    std::printf("host %d\n", i);
    sink.data(handle, nullptr, nullptr, make_packet("tls", "F", "\x01", "{\"i\":1}"));
  }
  sink.data(handle, nullptr, nullptr, make_packet("ascii", "F", "last"));
}

std::string expected_session() {
  std::string hex;
  for (int i = 0; i < 1500; ++i) hex += "5a ";
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "[binary][F] " + hex + "\nhost " + std::to_string(i) + "\n";
    text += "[tls][F] 01 \n[tls][F] {\n  \"i\": 1\n}\n";
  }
  return text + "last\n";
}

TEST_F(StdoutSinkProcess, EverythingIsOutWhenTheProcessExits) {
  const std::string expected = expected_session();
  // With the instance and the library still loaded at exit, and after both are gone.
  for (const bool unload_first : {false, true}) {
    SCOPED_TRACE(unload_first ? "unloaded before exit" : "loaded at exit");
    const child_output child = run_child([unload_first] {
      std::optional<loaded_plugin> loaded(std::in_place, "plumo-stdout-sink");
      void* handle = loaded->must_init();
      print_session(loaded->sink(), handle);
      if (unload_first) loaded.reset();  // releases the instance and closes the library
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_EQ(child.output.size(), expected.size());
    EXPECT_TRUE(child.output == expected);
  }
}

}  // namespace
}  // namespace plumo::testing
