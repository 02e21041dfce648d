// A packet's record header in the capture file: its time and its captured and original
// lengths. Pure work on the packet record, without the file.
#pragma once

#include <pcap/pcap.h>
#include <plumo/plumo.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plumo::pcap_sink {

// On disk, the file header and each record's header (two 32-bit time fields and two lengths).
inline constexpr size_t file_header_size = sizeof(pcap_file_header);
inline constexpr size_t record_header_size = 16;

// The capture time of a packet as the file's microsecond records hold it: microseconds (unit
// 1) and milliseconds (unit 2) since the epoch, the fraction never negative; zero for a packet
// without a timestamp (any other unit).
timeval record_time(int32_t timestamp_unit, int64_t timestamp) noexcept;

// The original length a packet's metadata gives: the number of its "original_length" member (as
// the pcap source writes it for a frame cut by its snap length), or nothing when there is none.
// Looks at the text only; the metadata is not parsed as a whole.
std::optional<uint32_t> metadata_original_length(const char* metadata) noexcept;

// The record header: the packet's time, its data size cut to `snaplen` as the captured length,
// and as the original length the larger of its data size and the metadata's original length.
pcap_pkthdr record_header(const plumo_packet_t& packet, uint32_t snaplen) noexcept;

}  // namespace plumo::pcap_sink
