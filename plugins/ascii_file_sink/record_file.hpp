// The target file as a POSIX file descriptor: each record reaches the kernel before the data
// call returns, in one write system call (more only when the kernel takes part of it).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ios>
#include <optional>
#include <string_view>

namespace plumo::ascii_file_sink {

inline constexpr const char* unable_to_open_text = "unable to open target file";

// open(2) flags for a stream open mode, as a file stream buffer opens it ("w", "a", "r+", "w+",
// "a+"; binary changes nothing here), close-on-exec. nullopt for the combinations a file stream
// buffer refuses.
std::optional<int> open_flags(std::ios_base::openmode mode);

// Whether a symbolic link may be followed, by the rule the kernel applies when its
// protected_symlinks setting is on: anywhere but in a sticky, world-writable folder; there only
// when the link belongs to the `follower` (the effective user) or to the folder's owner.
bool may_follow_link(mode_t folder_mode, uid_t folder_owner, uid_t link_owner,
                     uid_t follower) noexcept;

class record_file {
 public:
  // Opens `path` as `mode | std::ios_base::out` asks: created when missing, truncated unless
  // the mode appends or reads. Every write goes to the file's end as it is then, so that a file
  // cut short by someone else (a rotator's copy and truncate) goes on from its new end. A link
  // as last component is followed only as may_follow_link allows; a refused one leaves its
  // target as it was. Throws std::runtime_error(unable_to_open_text).
  static record_file open(const std::filesystem::path& path, std::ios_base::openmode mode);

  explicit record_file(int descriptor) noexcept : descriptor_(descriptor) {}
  record_file(record_file&& other) noexcept;
  record_file& operator=(record_file&&) = delete;
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;
  // Closes the file; a failure to close is ignored.
  ~record_file();

  // Hands `prefix` followed by the `size` payload bytes (borrowed; null when size is 0) to the
  // kernel, resuming after partial writes and interruptions. Once a write has failed the file is
  // bad for good and later records are dropped unwritten: the file never holds a record that
  // follows a lost one. What the failed record had written is cut off again, so that a regular
  // file holds whole records only.
  inline void write(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept;
  bool bad() const noexcept { return bad_; }

  // Records up to this size are gathered into one buffer and written with write(2); longer ones
  // go out with writev(2) straight from the payload, without a copy.
  static constexpr size_t gather_limit = 4096;

 private:
  // The record in pieces, when it is not gathered: a payload alone, or one too long to copy.
  void write_pieces(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept;
  // Finishes a gathered record after write(2) returned `done` for it.
  void finish(const char* record, size_t size, ssize_t done) noexcept;
  // Writes the pieces of a record of which `written` bytes went out already.
  void write_all(iovec* pieces, int count, size_t written) noexcept;
  // Marks the file bad after a record failed `written` bytes into it, and cuts those off.
  void give_up(size_t written) noexcept;

  int descriptor_;
  bool bad_ = false;
};

// Inline, for the data export to take into its own frame (see ascii_file_sink_plugin.cpp).
void record_file::write(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept {
  if (bad_) return;
  const size_t total = prefix.size() + size;
  if (prefix.empty() || total > gather_limit) return write_pieces(prefix, payload, size);
  char record[gather_limit];
  std::memcpy(record, prefix.data(), prefix.size());
  if (size > 0) std::memcpy(record + prefix.size(), payload, size);
  const ssize_t done = ::write(descriptor_, record, total);
  if (done != static_cast<ssize_t>(total)) finish(record, total, done);
}

}  // namespace plumo::ascii_file_sink
