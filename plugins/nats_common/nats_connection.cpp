// Connecting to NATS servers and logging what happens to the connection.
#include "nats_connection.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "nats_handle.hpp"
#include "nats_messages.hpp"

namespace plumo::nats {
namespace {

// How long closing waits for the library to confirm that its threads let go of the events.
constexpr std::chrono::milliseconds close_confirmation_limit{2000};
// Pause between reconnection attempts, handed to natsOptions_SetReconnectWait in make_options.
constexpr int64_t reconnect_wait_milliseconds = 250;

// Reads the URL of the server in use into a 256-byte buffer and passes it through redacted_url
// before it reaches a log line; when the library call fails the text falls back to "a server",
// giving "disconnected from a server".
std::string connected_url(natsConnection* connection) {
  char url[256] = "";
  if (natsConnection_GetConnectedUrl(connection, url, sizeof url) != NATS_OK) return "a server";
  return redacted_url(url);
}

// Runs on a library thread; closure is the connection_events given as &events in make_options, so
// the line passes through its mutex and is dropped once mute has been called.
void on_disconnected(natsConnection* connection, void* closure) {
  static_cast<connection_events*>(closure)->log(
      trouble_log_level, fmt::format(disconnected_text, connected_url(connection)));
}

void on_reconnected(natsConnection* connection, void* closure) {
  static_cast<connection_events*>(closure)->log(
      PLUMO_LOG_INFO, fmt::format(reconnected_text, connected_url(connection)));
}

// Only records the close; nats_connection::close waits on exactly this through wait_closed.
void on_closed(natsConnection*, void* closure) {
  static_cast<connection_events*>(closure)->note_closed();
}

// Uses natsStatus_GetText rather than status_text, because status_text looks at the last error of
// the calling thread, which here is the library's.
void on_async_error(natsConnection*, natsSubscription*, natsStatus status, void* closure) {
  static_cast<connection_events*>(closure)->log(
      trouble_log_level, fmt::format(async_error_text, natsStatus_GetText(status)));
}

// Throws cannot_use_option_text for a library call that refused an option.
void require(natsStatus status, const char* option) {
  // Example: a refused TLS setting throws "cannot use tls: " followed by the library's reason.
  if (status != NATS_OK) {
    throw std::runtime_error(fmt::format(cannot_use_option_text, option, status_text(status)));
  }
}

// Sets only the options whose configured value is non-empty; an empty password goes as null so
// that the user is sent alone.
void set_security(natsOptions* options, const connection_config& config) {
  if (!config.user.empty()) {
    const char* password = config.password.empty() ? nullptr : config.password.c_str();
    require(natsOptions_SetUserInfo(options, config.user.c_str(), password), key_user);
  }
  if (!config.token.empty())
    require(natsOptions_SetToken(options, config.token.c_str()), key_token);
  if (!config.credentials_file.empty()) {
    require(
        natsOptions_SetUserCredentialsFromFiles(options, config.credentials_file.c_str(), nullptr),
        key_credentials_file);
  }
  // Without a tls object nothing secure is set; with one, TLS is switched on before the CA file
  // and certificate chain are loaded.
  if (!config.tls) return;
  require(natsOptions_SetSecure(options, true), key_tls);
  if (!config.tls->ca_file.empty()) {
    require(natsOptions_LoadCATrustedCertificates(options, config.tls->ca_file.c_str()),
            key_ca_file);
  }
  if (!config.tls->cert_file.empty()) {
    require(natsOptions_LoadCertificatesChain(options, config.tls->cert_file.c_str(),
                                              config.tls->key_file.c_str()),
            key_cert_file);
  }
}

// The handle owns the options right after creation, so a later require that throws still frees
// them. The callbacks keep &events, which must therefore outlive the connection.
options_handle make_options(const connection_config& config, const char* client_name,
                            connection_events& events) {
  natsOptions* raw = nullptr;
  require(natsOptions_Create(&raw), "client options");
  options_handle options(raw);
  std::vector<const char*> urls;
  // The pointers point into config.servers, which must stay unchanged until SetServers has
  // returned.
  for (const std::string& url : config.servers) urls.push_back(url.c_str());
  require(natsOptions_SetServers(raw, urls.data(), static_cast<int>(urls.size())), key_servers);
  require(natsOptions_SetName(raw, client_name), "client name");
  // -1 places no limit on reconnection attempts, so the client keeps retrying for as long as it
  // lives.
  require(natsOptions_SetMaxReconnect(raw, -1), "reconnection");
  require(natsOptions_SetReconnectWait(raw, reconnect_wait_milliseconds), "reconnection");
  require(natsOptions_SetDisconnectedCB(raw, on_disconnected, &events), "callbacks");
  require(natsOptions_SetReconnectedCB(raw, on_reconnected, &events), "callbacks");
  require(natsOptions_SetClosedCB(raw, on_closed, &events), "callbacks");
  require(natsOptions_SetErrorHandler(raw, on_async_error, &events), "callbacks");
  set_security(raw, config);
  return options;
}

}  // namespace

// Does nothing without a callback; the first argument is always null.
void log_target::line(int32_t level, const std::string& text) const noexcept {
  if (callback != nullptr) callback(nullptr, context, level, text.c_str());
}

// The library puts where in its sources an error arose in front of its text, "(conn.c:2088): ".
std::string status_text(natsStatus status) {
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  // Uses the plain status text when there is no last error, when it is empty, or when it belongs
  // to a different status.
  if (text == nullptr || *text == '\0' || last != status) return natsStatus_GetText(status);
  std::string_view reason(text);
  const size_t place_end = reason.find("): ");
  // Example: "(conn.c:2088): no servers available" has "): " after the place, so the first
  // place_end + 3 characters go and "no servers available" remains; text that does not start with
  // '(' is kept whole.
  if (reason.front() == '(' && place_end != std::string_view::npos) {
    reason.remove_prefix(place_end + 3);
  }
  return std::string(reason);
}

// Every member takes mutex_, so a log line from a library thread cannot interleave with mute or
// the closed flag; the callback is called while the lock is held.
void connection_events::log(int32_t level, const std::string& text) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!muted_) log_.line(level, text);
}

void connection_events::mute() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  muted_ = true;
}

void connection_events::note_closed() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  closed_changed_.notify_all();
}

// The predicate covers a close that was noted before the wait began; on timeout the result is
// whatever closed_ holds.
bool connection_events::wait_closed(std::chrono::milliseconds limit) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  return closed_changed_.wait_for(lock, limit, [this] { return closed_; });
}

// events_ is created in the initializer before make_options, so the closure pointer refers to
// memory this object owns; a failed connect throws naming the servers through printable_servers.
nats_connection::nats_connection(const connection_config& config, const char* client_name,
                                 log_target log)
    : events_(std::make_unique<connection_events>(log)) {
  const options_handle options = make_options(config, client_name, *events_);
  const natsStatus status = natsConnection_Connect(&connection_, options.get());
  if (status != NATS_OK) {
    connection_ = nullptr;
    throw std::runtime_error(
        fmt::format(cannot_connect_text, printable_servers(config.servers), status_text(status)));
  }
}

// The library calls the closed callback on a thread of its own, after the connection's other
// callbacks; until it has, the events must stay. Should it not come in time they are left behind
// rather than freed under its feet.
bool nats_connection::close() noexcept {
  // A second call, or one after a failed connect, returns the earlier result; confirmed_closed_
  // starts true.
  if (connection_ == nullptr) return confirmed_closed_;
  // Muting first keeps the disconnection caused by closing out of the log.
  events_->mute();
  natsConnection_Close(connection_);
  confirmed_closed_ = events_->wait_closed(close_confirmation_limit);
  // Without confirmation within close_confirmation_limit (2000 ms), the events are deliberately
  // leaked so that a late callback still finds them.
  if (!confirmed_closed_) static_cast<void>(events_.release());
  natsConnection_Destroy(connection_);
  connection_ = nullptr;
  return confirmed_closed_;
}

}  // namespace plumo::nats
