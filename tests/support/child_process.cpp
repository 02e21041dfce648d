// Running programs under test: fork and exec with pipes, a pseudo-terminal on request.
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

namespace plumo::testing {
namespace {

struct pipe_pair {
  int read = -1;
  int write = -1;
};

pipe_pair make_pipe() {
  int fds[2];
  // Close-on-exec keeps these pipe ends out of other programs. The child still gets its own copies
  // because dup2 clears the flag on the descriptor it creates.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// The parent's environment with the setup's changes, prepared before fork: between fork and
// exec only async-signal-safe calls are made.
std::vector<std::string> child_environment(const process_setup& setup) {
  // Keeping the variables in a map makes each name unique and sorted. Entries without '=' are
  // dropped.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : setup.env) {
    // A nullopt value removes the variable instead of setting it.
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into `texts`, so `texts` must stay alive and must not be resized while they
// are used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

[[noreturn]] void exec_child(char* const* argv, char* const* envp, const char* working_dir, int in,
                             int out, int err) {
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // An empty working directory keeps the current one. A failed chdir exits with 127, the same code
  // as a failed exec.
  if (*working_dir != '\0' && chdir(working_dir) != 0) _exit(127);
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec, so the default is
  // restored for the program.
  signal(SIGPIPE, SIG_DFL);
  execve(argv[0], argv, envp);
  _exit(127);
}

bool read_into(int& fd, std::string& text) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  // Setting the descriptor to -1 is what tells pump() and wait_for() that this stream has ended.
  close(fd);  // end of output (or, on a pseudo-terminal, EIO once the child is gone)
  fd = -1;
  return false;
}

}  // namespace

std::string bin_dir() { return PLUMO_TEST_BIN_DIR; }

child_process::child_process(const std::vector<std::string>& argv, const process_setup& setup)
    : limit_(setup.limit) {
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test with our writes
  const pipe_pair in = make_pipe(), out = make_pipe();
  pipe_pair err;
  if (setup.stderr_on_terminal) {
    // The child gets the terminal side and the parent reads the controller side.
    if (openpty(&err.read, &err.write, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(err.read, F_SETFD, FD_CLOEXEC);
    fcntl(err.write, F_SETFD, FD_CLOEXEC);
  } else {
    err = make_pipe();
  }
  // Argument and environment texts are built before fork, so the child only calls
  // async-signal-safe functions.
  std::vector<std::string> arg_texts = argv;
  std::vector<std::string> env_texts = child_environment(setup);
  const std::vector<char*> args = pointers(arg_texts);
  const std::vector<char*> envp = pointers(env_texts);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // When both streams are on the terminal, stdout shares the terminal with stderr. The stdout
  // pipe's write end then goes to no process, so its read end reports end of file at once.
  const int child_out =
      setup.stderr_on_terminal && setup.stdout_on_terminal ? err.write : out.write;
  if (pid_ == 0) {
    exec_child(args.data(), envp.data(), setup.working_dir.c_str(), in.read, child_out, err.write);
  }
  // The parent closes the child's ends, so its reads see end of file once the child has exited.
  close(in.read);
  close(out.write);
  close(err.write);
  stdin_fd_ = in.write;
  out_fd_ = out.read;
  err_fd_ = err.read;
  if (setup.input) write_stdin(*setup.input);
  if (!setup.keep_stdin_open) close_stdin();
}

// A child that was never waited for is killed and reaped. After wait() the pid is -1 and nothing
// is killed.
child_process::~child_process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {stdin_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void child_process::write_stdin(std::string_view text) {
  // A write may take only part of the text, so the loop continues with the rest.
  while (!text.empty()) {
    const ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot write to the child's standard input");
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void child_process::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

// Reads what is ready on stdout and stderr; false once both are closed.
bool child_process::pump(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // A descriptor of -1 is ignored by poll, so one closed stream does not stop the other from being
  // read.
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    kill(pid_, SIGKILL);
    throw std::runtime_error("the program did not finish in time; stderr so far:\n" + result_.err);
  }
  // poll waits at most the remaining milliseconds. On EINTR the revents stay 0, so nothing is read
  // and the caller calls again.
  const int ready = poll(fds, 2, static_cast<int>(left.count()));
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  // A hang-up also sets revents; read then returns 0 and the descriptor is closed.
  if (fds[0].revents != 0) read_into(out_fd_, result_.out);
  if (fds[1].revents != 0) read_into(err_fd_, result_.err);
  return true;
}

void child_process::wait_for_err(std::string_view marker, size_t occurrences) {
  wait_for(result_.err, err_fd_, marker, occurrences);
}

void child_process::wait_for_out(std::string_view marker, size_t occurrences) {
  wait_for(result_.out, out_fd_, marker, occurrences);
}

// `text` is what was read so far from `fd`, which pump() sets to -1 once it is closed.
void child_process::wait_for(const std::string& text, const int& fd, std::string_view marker,
                             size_t occurrences) {
  // Each wait gets its own full limit, counted from now.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (count_of(text, marker) < occurrences) {
    if (!pump(deadline) || fd < 0) {
      // The marker may have arrived in the same read that ended the stream.
      if (count_of(text, marker) >= occurrences) return;
      throw std::runtime_error("output closed before \"" + std::string(marker) + "\"; stderr:\n" +
                               result_.err);
    }
  }
}

void child_process::send_signal(int signal) { kill(pid_, signal); }

process_result child_process::wait(bool close_input) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  if (close_input) close_stdin();
  // pump() returns false only once both stdout and stderr are closed.
  while (pump(deadline)) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal gets the exit code -1 and that signal's number.
  result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result_;
}

std::string tool_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // PATH is searched first, then /usr/sbin and /sbin. Empty entries are skipped.
  std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error("program not found: " + name);
}

process_result run_program(const std::vector<std::string>& argv, const process_setup& setup) {
  child_process child(argv, setup);
  return child.wait();
}

std::vector<std::string> redirected(const std::vector<std::string>& argv,
                                    const std::string& redirections) {
  // The shell takes the first element of argv as "$0" and the rest as "$@". Through exec the
  // program replaces the shell, so the child's pid is the program's.
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::string put_file(const temp_dir& dir, const std::string& name, std::string_view content) {
  const std::filesystem::path path = dir / name;
  std::filesystem::create_directories(path.parent_path());
  write_file(path, content);
  return path.string();
}

size_t count_of(std::string_view text, std::string_view part) {
  size_t count = 0;
  // Matches may overlap, because the search resumes one character after each hit: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace plumo::testing
