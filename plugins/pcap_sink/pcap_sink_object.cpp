// Building the pcap sink instance and writing its records through the capture library.
#include "pcap_sink_object.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <utility>

#include "common/same_text.hpp"
#include "pcap_record.hpp"
#include "pcap_sink_messages.hpp"
#include "record_file.hpp"

namespace plumo::pcap_sink {
namespace {

// The deleter for the dead handle, which is only needed while the dumper is created and is closed
// when start_file returns.
struct pcap_closer {
  void operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
};

// A descriptor of its own for standard output, so that closing the file leaves the stream open.
int open_descriptor(const std::string& file_path) {
  // F_DUPFD_CLOEXEC gives a copy of standard output with close-on-exec set, so the later fclose
  // closes only that copy. A failure returns -1, which open_target reports as unable to open.
  if (file_path == stdout_path) return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  try {
    // release() hands the descriptor over to the caller. An open failure is turned into -1 so that
    // every failure reaches the caller with the same text.
    return ascii_file_sink::record_file::open(file_path, std::ios_base::binary).release();
  } catch (const std::runtime_error&) {
    return -1;
  }
}

// When fdopen fails, the descriptor is closed here because no stream owns it yet; on success the
// FILE owns it.
FILE* open_target(const std::string& file_path) {
  const int descriptor = open_descriptor(file_path);
  FILE* file = descriptor < 0 ? nullptr : ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    if (descriptor >= 0) ::close(descriptor);
    throw std::runtime_error(unable_to_open_text + file_path);
  }
  return file;
}

// Falls back to the decimal value when the capture library has no name for it.
std::string link_type_name(int link_type) {
  const char* name = pcap_datalink_val_to_name(link_type);
  return name != nullptr ? name : std::to_string(link_type);
}

}  // namespace

// read_config throws before open_target runs, so a bad configuration leaves an existing file
// untouched. If start_file throws, the unique_ptr destroys the instance, and with it whichever of
// pending_file_ or dumper_ holds the file.
std::unique_ptr<pcap_sink_object> pcap_sink_object::load(
    const plumo_plugin_init_parameters_t& parameters) {
  sink_config config = read_config(parameters.init_parameters);
  FILE* file = open_target(config.file_path);
  std::unique_ptr<pcap_sink_object> sink(new pcap_sink_object(std::move(config), file, parameters));
  if (sink->config_.link_type) sink->start_file(*sink->config_.link_type);
  return sink;
}

void pcap_sink_object::start_file(int link_type) {
  // The precision is microseconds, which matches the microsecond values that record_time produces.
  const std::unique_ptr<pcap_t, pcap_closer> dead(pcap_open_dead_with_tstamp_precision(
      link_type, static_cast<int>(config_.snaplen), PCAP_TSTAMP_PRECISION_MICRO));
  // A null dead handle has no error text to read, so it is treated as a failed allocation.
  if (!dead) throw std::bad_alloc();
  dumper_.reset(pcap_dump_fopen(dead.get(), pending_file_.get()));
  if (!dumper_) {
    throw std::runtime_error(cannot_start_file_text + std::string(pcap_geterr(dead.get())));
  }
  // Ownership moves only after the dumper exists: pcap_dump_close closes the stream, so leaving
  // pending_file_ set would close it twice, while on failure pending_file_ still closes it.
  file_ = pending_file_.release();
  link_type_ = link_type;
  accepted_format_ = link_type_name(link_type);
  // The header bytes open the running total that progress reports.
  bytes_written_ = file_header_size;
  // A file started at init is a whole capture from then on, without records.
  if (config_.flush && pcap_dump_flush(dumper_.get()) != 0) fail_write(errno);
}

void pcap_sink_object::check_format(const char* format) {
  if (format == nullptr) format = "";
  // The quick path is a text match against the last accepted spelling; it is taken only after the
  // file is started.
  if (link_type_ >= 0 && common::same_text(format, accepted_format_)) return;
  const int link_type = pcap_datalink_name_to_val(format);
  if (link_type < 0) throw std::runtime_error(unknown_format_text + std::string(format));
  // The first packet of a file without a configured link type writes the header with that packet's
  // link type.
  if (link_type_ < 0) return start_file(link_type);
  if (link_type != link_type_) {
    throw std::runtime_error(fmt::format(format_mismatch_text, format, link_type_name(link_type_)));
  }
  accepted_format_ = format;  // another spelling of the same link type, now the quick one
}

int32_t pcap_sink_object::write_network_packet(void* context,
                                               plumo_sink_progress_callback_t progress,
                                               const plumo_packet_t& packet) {
  // Once a write has failed, every later packet throws the stored text without touching the file.
  if (write_failed_) throw std::runtime_error(write_error_);
  if (packet.data == nullptr && packet.data_size != 0) throw std::runtime_error(null_data_text);
  check_format(packet.format);
  const pcap_pkthdr header = record_header(packet, config_.snaplen);
  // A packet with no data (size 0) still needs a valid pointer, but with caplen 0 nothing is read
  // from it.
  static const u_char no_data = 0;
  pcap_dump(reinterpret_cast<u_char*>(dumper_.get()), &header,
            packet.data != nullptr ? packet.data : &no_data);
  // Without flushing, the write may sit in the stream's buffer, so only the stream's error flag
  // can show a failure now; fail_write gets errno from the failing call.
  if (config_.flush ? pcap_dump_flush(dumper_.get()) != 0 : std::ferror(file_) != 0) {
    fail_write(errno);
  }
  // Counts the record header and the captured bytes, not the original length: a caplen of 100 adds
  // 116. This is skipped when fail_write has thrown.
  bytes_written_ += record_header_size + header.caplen;
  if (progress != nullptr) progress(context, config_.file_path.c_str(), bytes_written_);
  return PLUMO_OK;
}

// Setting the flag and the text before throwing is what makes every later packet and finish report
// the same failure.
void pcap_sink_object::fail_write(int error) {
  write_failed_ = true;
  write_error_ = write_failed_text + std::string(std::strerror(error));
  throw std::runtime_error(write_error_);
}

int32_t pcap_sink_object::finish() noexcept {
  // Whatever the buffer still holds goes out now; a record that did not is a failure too.
  if (dumper_ && !write_failed_ &&
      (pcap_dump_flush(dumper_.get()) != 0 || std::ferror(file_) != 0)) {
    try {
      fail_write(errno);
    } catch (...) {
      // Reported below, through the log.
    }
  }
  // Closing the dumper closes the file. pending_file_ is still set only when no header was ever
  // written, and closing it then leaves an empty file.
  dumper_.reset();
  pending_file_.reset();
  if (!write_failed_) return PLUMO_OK;
  if (log_callback_ != nullptr) {
    // The failure is logged because release has no exception path or last-error text to carry it.
    log_callback_(nullptr, log_context_, write_failure_log_level, write_error_.c_str());
  }
  return PLUMO_FAILED;
}

int32_t pcap_sink_object::release(void* handle) noexcept {
  // The unique_ptr deletes the instance after finish, whatever finish returns.
  const std::unique_ptr<pcap_sink_object> sink(static_cast<pcap_sink_object*>(handle));
  return sink ? sink->finish() : PLUMO_OK;
}

}  // namespace plumo::pcap_sink
