// The target file as a POSIX file descriptor: each record reaches the kernel before the data
// call returns, in one write system call (more only when the kernel takes part of it).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ios>
#include <string_view>

namespace plumo::ascii_file_sink {

// Whether `mode | std::ios_base::out` is the one open mode the sink writes with: plain output
// ("w": created when missing, truncated when present), binary or not. Reading and appending
// modes are not.
bool is_write_mode(std::ios_base::openmode mode) noexcept;

// Whether a symbolic link may be followed, by the rule the kernel applies when its
// protected_symlinks setting is on: anywhere but in a sticky, world-writable folder; there only
// when the link belongs to the `follower` (the effective user) or to the folder's owner.
bool may_follow_link(mode_t folder_mode, uid_t folder_owner, uid_t link_owner,
                     uid_t follower) noexcept;

class record_file {
 public:
  // Opens `path` for writing, created when missing and truncated when present; `mode` must be
  // a write mode (is_write_mode). Every write goes to the file's end as it is then, so that a
  // file cut short by someone else (a rotator's copy and truncate) goes on from its new end. A
  // link as last component is followed only as may_follow_link allows; a refused one leaves its
  // target as it was. Throws std::runtime_error(unable_to_open_text), also for another mode.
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
  void write(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept;
  bool bad() const noexcept { return bad_; }
  // Gives up the open descriptor to the caller, who closes it; the file closes nothing then.
  int release() noexcept {
    const int released = descriptor_;
    descriptor_ = -1;
    return released;
  }

  // Records up to this size are gathered into one buffer and written with write(2); longer ones
  // go out with writev(2) straight from the payload, without a copy.
  static constexpr size_t gather_limit = 4096;

 private:
  // The record in pieces, when it is not gathered: a payload alone, or one too long to copy.
  void write_pieces(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept;
  // Goes on with a gathered record after write(2) returned `done` for it: took part of it, was
  // interrupted, or failed.
  void resume_partial_write(const char* record, size_t size, ssize_t done) noexcept;
  // Writes the pieces of a record of which `written` bytes went out already.
  void write_rest(iovec* pieces, int count, size_t written) noexcept;
  // Marks the file bad after a record failed `written` bytes into it, and cuts those off.
  void abandon_record(size_t written) noexcept;

  int descriptor_;
  bool bad_ = false;
};

}  // namespace plumo::ascii_file_sink
