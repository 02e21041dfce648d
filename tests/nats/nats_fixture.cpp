// The NATS plug-in tests' shared fixture.
#include "nats_fixture.hpp"

#include <ostream>

namespace plumo::testing {
namespace {

std::optional<std::string> text_of(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

const char* pointer_of(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

packet_copy packet_copy::of(const plumo_packet_t& packet) {
  packet_copy copy;
  if (packet.data_size != 0) {
    copy.payload.assign(reinterpret_cast<const char*>(packet.data), packet.data_size);
  }
  copy.format = text_of(packet.format);
  copy.packet_type = text_of(packet.packet_type);
  copy.timestamp_unit = packet.timestamp_unit;
  copy.timestamp = packet.timestamp;
  copy.metadata = text_of(packet.metadata);
  copy.details = text_of(packet.details);
  return copy;
}

plumo_packet_t packet_copy::view() const {
  plumo_packet_t packet{};
  packet.data = reinterpret_cast<const uint8_t*>(payload.data());
  packet.data_size = static_cast<uint32_t>(payload.size());
  packet.format = pointer_of(format);
  packet.packet_type = pointer_of(packet_type);
  packet.timestamp_unit = timestamp_unit;
  packet.timestamp = timestamp;
  packet.metadata = pointer_of(metadata);
  packet.details = pointer_of(details);
  return packet;
}

bool packet_copy::operator==(const packet_copy& other) const {
  return payload == other.payload && format == other.format && packet_type == other.packet_type &&
         timestamp_unit == other.timestamp_unit && timestamp == other.timestamp &&
         metadata == other.metadata && details == other.details;
}

void PrintTo(const packet_copy& packet, std::ostream* out) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("null");
  };
  *out << "{" << text(packet.packet_type) << ", " << text(packet.format) << ", "
       << packet.timestamp_unit << ", " << packet.timestamp << ", " << text(packet.metadata) << ", "
       << text(packet.details) << ", " << packet.payload.size() << " bytes}";
}

running_source::running_source(const loaded_plugin& plugin, void* handle)
    : plugin_(plugin), handle_(handle) {
  thread_ = std::thread([this] { result_ = plugin_.source().start(handle_, this, on_packet); });
}

running_source::~running_source() { stop(); }

void running_source::on_packet(void*, void* context, plumo_packet_t packet) {
  auto& run = *static_cast<running_source*>(context);
  const std::lock_guard<std::mutex> lock(run.mutex_);
  run.packets_.push_back(packet_copy::of(packet));
  run.arrived_.notify_all();
}

bool running_source::wait_for(size_t count, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
}

int32_t running_source::stop() {
  if (!stopped_) {
    stopped_ = true;
    plugin_.source().stop(handle_);
    thread_.join();
  }
  return result_;
}

std::vector<packet_copy> running_source::packets() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

std::string nats_init(const nats_servers& servers, const std::string& members) {
  return "{\"servers\": " + servers.urls_json() + (members.empty() ? "" : ", " + members) + "}";
}

}  // namespace plumo::testing
