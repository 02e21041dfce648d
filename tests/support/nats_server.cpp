// Starting, watching and stopping nats-server processes for the tests and the benchmarks.
#include "nats_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "loopback.hpp"

namespace plumo::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// `pid` is -1 whenever no process is running, because reaped sets it so. `log_start` lets the
// start-up check search only what the latest start appended to a log that is reused across
// restarts.
struct nats_servers::node {
  std::string name;
  nats_ports ports;
  fs::path config;
  fs::path store;
  fs::path log;
  pid_t pid = -1;
  std::uintmax_t log_start = 0;  // the log's size when the process was started
};

namespace {

// Passes once JetStream is enabled, so it is awaited before the full check.
constexpr const char* js_enabled_check = "/healthz?js-enabled-only=true";
// Also requires contact with the cluster's JetStream leader and every stream of the node current.
constexpr const char* full_health_check = "/healthz";
// How many times start_all and restart try again after a port_taken.
constexpr int start_attempts = 5;
constexpr auto poll_interval = std::chrono::milliseconds(20);
// How long a process gets after SIGTERM before it receives SIGKILL.
constexpr auto stop_grace = std::chrono::seconds(10);

// A server that exited because one of its ports was taken meanwhile: the start is tried again.
struct port_taken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes the text as a JSON string literal with quotes and escapes: n0 becomes "n0", and a quote
// inside a path is escaped.
std::string quoted(const std::string& text) { return json(text).dump(); }

std::string address(uint16_t port) { return quoted("127.0.0.1:" + std::to_string(port)); }

// A token wins when both a token and a user are set. With all fields empty there is no block.
std::string authorization_block(const nats_auth& auth) {
  if (!auth.token.empty()) return "authorization { token: " + quoted(auth.token) + " }\n";
  if (auth.user.empty()) return "";
  return "authorization { user: " + quoted(auth.user) + ", password: " + quoted(auth.password) +
         " }\n";
}

std::string cluster_block(uint16_t own_port, const std::vector<uint16_t>& route_ports) {
  std::string routes;
  for (uint16_t port : route_ports) {
    if (!routes.empty()) routes += ", ";
    routes += quoted("nats-route://127.0.0.1:" + std::to_string(port));
  }
  return "cluster {\n  name: \"plumo\"\n  listen: " + address(own_port) + "\n  routes: [" + routes +
         "]\n}\n";
}

// nats-server from PATH, or from the superuser's folders where the distribution installs it.
const std::string& server_program() {
  // The search runs once per process. If it throws, the static stays uninitialised, so the next
  // call searches again. Empty PATH entries are skipped.
  static const std::string path = [] {
    const char* variable = std::getenv("PATH");
    std::istringstream folders(std::string(variable != nullptr ? variable : "") +
                               ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      const fs::path candidate = fs::path(folder) / "nats-server";
      if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error("program not found: nats-server");
  }();
  return path;
}

// The child's side of the fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_server(const char* program, const char* config, int log_fd, pid_t parent) {
  // If the test process dies, the kernel kills the server.
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test, even when it crashes
  // Catches a parent that died before prctl took effect, which would otherwise leave the child
  // running.
  if (getppid() != parent) _exit(127);
  // Standard input comes from /dev/null and both outputs go to the log. The original log_fd
  // carries O_CLOEXEC and closes on exec, while the dup2 copies stay open.
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  dup2(log_fd, STDOUT_FILENO);
  dup2(log_fd, STDERR_FILENO);
  execl(program, "nats-server", "-c", config, static_cast<char*>(nullptr));
  // Reached only when execl fails: the note goes into the log and the child exits with 127.
  constexpr char failed[] = "cannot run nats-server\n";
  [[maybe_unused]] const ssize_t ignored = write(log_fd, failed, sizeof failed - 1);
  _exit(127);
}

pid_t spawn_server(const fs::path& config, const fs::path& log) {
  // The program path and the config string are prepared before the fork, because the child may
  // make only async-signal-safe calls.
  const char* program = server_program().c_str();
  const std::string config_text = config.string();
  // Append mode lets restarts add to the same log, and spawn records where each new start begins.
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot open " + log.string());
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) exec_server(program, config_text.c_str(), log_fd, parent);
  // The parent closes its copy whether or not the fork succeeded; the child keeps its own.
  close(log_fd);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Whether the process has ended (then reaped and forgotten).
bool reaped(pid_t& pid, int options) {
  if (pid <= 0) return true;
  if (waitpid(pid, nullptr, options) != pid) return false;
  pid = -1;
  return true;
}

void stop_process(pid_t& pid) noexcept {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = clock_type::now() + stop_grace;
  // Polls every 20 ms for up to 10 s.
  while (!reaped(pid, WNOHANG) && clock_type::now() < deadline) {
    std::this_thread::sleep_for(poll_interval);
  }
  if (pid <= 0) return;
  // Sends SIGKILL and then waits, blocking, for the process to be reaped.
  kill(pid, SIGKILL);
  reaped(pid, 0);
}

}  // namespace

// Names the nodes n0, n1, ... and places their files in the scratch folder. A throwing constructor
// runs no destructor, so stop_all ends any started process before the rethrow.
nats_servers::nats_servers(size_t nodes, nats_auth auth) : auth_(std::move(auth)) {
  for (size_t index = 0; index < nodes; ++index) {
    nodes_.push_back(std::make_unique<node>());
    node& n = *nodes_.back();
    n.name = "n" + std::to_string(index);
    n.config = dir_ / (n.name + ".conf");
    n.store = dir_ / (n.name + "-store");
    n.log = dir_ / (n.name + ".log");
  }
  try {
    start_all();
  } catch (...) {
    stop_all();
    throw;
  }
}

nats_servers::~nats_servers() { stop_all(); }

// Picks ports for every node and starts them all; a port taken in between starts them again.
void nats_servers::start_all() {
  // Takes three fresh ports per node for each attempt. After port_taken every node is stopped and
  // new ports are drawn; the fifth port_taken is rethrown. Any other error goes on at once.
  for (int attempt = 1;; ++attempt) {
    const std::vector<uint16_t> ports = free_loopback_ports(3 * nodes_.size());
    for (size_t index = 0; index < nodes_.size(); ++index) {
      // With two nodes, node 0 gets ports 0 to 2 as client, cluster and monitor ports, and node 1
      // gets ports 3 to 5.
      nodes_[index]->ports = {ports[3 * index], ports[3 * index + 1], ports[3 * index + 2]};
    }
    // Every node is spawned before any wait starts, so cluster members can reach each other's
    // routes while they come up.
    std::vector<size_t> all;
    try {
      for (size_t index = 0; index < nodes_.size(); ++index) {
        configure(index);
        spawn(index);
        all.push_back(index);
      }
      wait_until_healthy(all, js_enabled_check);
      wait_until_healthy(all, full_health_check);
      return;
    } catch (const port_taken&) {
      stop_all();
      if (attempt == start_attempts) throw;
    }
  }
}

void nats_servers::configure(size_t index) {
  const node& n = *nodes_[index];
  std::string text = "server_name: " + quoted(n.name) + "\nlisten: " + address(n.ports.client) +
                     "\nhttp: " + address(n.ports.monitor) +
                     "\njetstream { store_dir: " + quoted(n.store.string()) + " }\n" +
                     // Room for a 1 MiB packet and its headers (the default is 1 MB in all).
                     "max_payload: 2MB\n" +
                     authorization_block(auth_);
  // Only a cluster gets a cluster block; a single server has none.
  if (nodes_.size() > 1) {
    std::vector<uint16_t> routes;
    for (const auto& other : nodes_) routes.push_back(other->ports.cluster);
    text += cluster_block(n.ports.cluster, routes);
  }
  write_file(n.config, text);
}

void nats_servers::spawn(size_t index) {
  node& n = *nodes_[index];
  std::error_code missing;
  // A missing log gives an error instead of a size, so `log_start` becomes 0.
  const std::uintmax_t size = fs::file_size(n.log, missing);
  n.log_start = missing ? 0 : size;
  n.pid = spawn_server(n.config, n.log);
}

void nats_servers::stop_all() noexcept {
  for (const auto& n : nodes_) {
    // Signals every node first so they shut down in parallel. stop_process then waits for each
    // one, sending SIGTERM again, which is harmless.
    if (n->pid > 0) ::kill(n->pid, SIGTERM);
  }
  for (const auto& n : nodes_) stop_process(n->pid);
}

// Polls each node's monitoring endpoint until `check` answers 200; a node that exits fails
// the wait at once.
void nats_servers::wait_until_healthy(const std::vector<size_t>& nodes, std::string_view check) {
  // Checks the last pending node until it answers 200, then moves on to the next. One deadline of
  // nats_ready_limit covers all the nodes together.
  const auto deadline = clock_type::now() + nats_ready_limit;
  std::vector<size_t> pending = nodes;
  while (!pending.empty()) {
    node& n = *nodes_[pending.back()];
    if (reaped(n.pid, WNOHANG)) {
      const std::string text = "nats-server " + n.name + " exited while starting:\n" + logs();
      // Only output from this start onward is searched, so an old "address already in use" from an
      // earlier run cannot make the caller retry.
      if (log(pending.back()).find("address already in use", n.log_start) != std::string::npos) {
        throw port_taken(text);
      }
      throw std::runtime_error(text);
    }
    // Uses http_get's default 2 s limit; a refused or silent endpoint simply leads to another
    // poll.
    const auto answer = http_get(n.ports.monitor, std::string(check));
    if (answer && answer->status == 200) {
      pending.pop_back();
      continue;
    }
    if (clock_type::now() > deadline) {
      throw std::runtime_error("nats-server " + n.name + " not healthy (" + std::string(check) +
                               ") within " + std::to_string(nats_ready_limit.count()) + " s:\n" +
                               logs());
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

// at throws std::out_of_range for an unknown node index.
const nats_ports& nats_servers::ports(size_t node) const { return nodes_.at(node)->ports; }

std::string nats_servers::url(size_t node) const {
  return "nats://127.0.0.1:" + std::to_string(ports(node).client);
}

std::vector<std::string> nats_servers::urls() const {
  std::vector<std::string> result;
  for (size_t index = 0; index < size(); ++index) result.push_back(url(index));
  return result;
}

std::string nats_servers::urls_json() const { return json(urls()).dump(); }

std::string nats_servers::name(size_t node) const { return nodes_.at(node)->name; }

size_t nats_servers::node_named(std::string_view name) const {
  for (size_t index = 0; index < size(); ++index) {
    if (nodes_[index]->name == name) return index;
  }
  throw std::runtime_error("no nats-server named " + std::string(name));
}

// A node that is not running is a no-op, because reaped accepts a pid of zero or below.
void nats_servers::kill(size_t node) {
  pid_t& pid = nodes_.at(node)->pid;
  if (pid > 0) ::kill(pid, SIGKILL);
  reaped(pid, 0);
}

// The node restarts with its old configuration file, ports and store. After port_taken it waits
// 200 ms and retries the same ports, because the configuration still names them.
void nats_servers::restart(size_t node) {
  auto& n = *nodes_.at(node);
  if (n.pid > 0) throw std::runtime_error("nats-server " + n.name + " is still running");
  for (int attempt = 1;; ++attempt) {
    spawn(node);
    try {
      wait_until_healthy({node}, js_enabled_check);
      wait_until_healthy({node}, full_health_check);
      return;
    } catch (const port_taken&) {
      // Its old ports: nothing to do but wait for whoever took one to let it go.
      if (attempt == start_attempts) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

bool nats_servers::running(size_t node) const { return nodes_.at(node)->pid > 0; }

std::vector<std::string> nats_servers::connection_names(size_t node) const {
  // Asks for up to 1024 connections. A reply without "connections" gives an empty list, and a
  // connection without a name gives "".
  const auto answer = http_get(ports(node).monitor, "/connz?limit=1024");
  if (!answer || answer->status != 200) {
    throw std::runtime_error("nats-server " + name(node) + " does not list its connections");
  }
  std::vector<std::string> names;
  for (const auto& connection : json::parse(answer->body).value("connections", json::array())) {
    names.push_back(connection.value("name", ""));
  }
  return names;
}

// A log that cannot be read gives "" instead of an exception, which keeps failure messages
// buildable.
std::string nats_servers::log(size_t node) const {
  try {
    return read_file(nodes_.at(node)->log);
  } catch (const std::runtime_error&) {
    return "";
  }
}

std::string nats_servers::logs() const {
  std::ostringstream text;
  for (size_t index = 0; index < size(); ++index) {
    // Each node's log follows a heading line such as "--- nats-server n0 log:".
    text << "--- nats-server " << name(index) << " log:\n" << log(index);
  }
  return text.str();
}

}  // namespace plumo::testing
