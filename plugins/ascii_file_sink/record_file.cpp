// Opening the target file and writing records with write(2)/writev(2).
#include "record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "file_messages.hpp"

namespace plumo::ascii_file_sink {
namespace {

// A descriptor closed at the end of its scope.
struct descriptor {
  explicit descriptor(int opened) : value(opened) {}
  ~descriptor() {
    if (value >= 0) ::close(value);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  const int value;
};

int open_retrying(int folder, const char* name, int flags) {
  int opened;
  do {
    opened = ::openat(folder, name, flags, 0666);
  } while (opened < 0 && errno == EINTR);
  return opened;
}

// The folder that holds the path's last component, to look at that component and open it
// relative to the very folder that was looked at.
int open_folder(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return open_retrying(AT_FDCWD, parent.empty() ? "." : parent.c_str(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether `name` in `folder` is still a link that may be followed.
bool link_allowed(int folder, const char* name) {
  struct stat folder_status {};
  struct stat link_status {};
  if (::fstat(folder, &folder_status) != 0) return false;
  if (::fstatat(folder, name, &link_status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISLNK(link_status.st_mode) &&
         may_follow_link(folder_status.st_mode, folder_status.st_uid, link_status.st_uid,
                         ::geteuid());
}

// Opens `name` without following a link first; only when it is one, and one that may be
// followed, opens it again following it. Whoever could swap a link that passed the test for
// another (its owner, the folder's, root) is trusted by the rule anyway.
int open_in_folder(int folder, const char* name, int flags) {
  const int opened = open_retrying(folder, name, flags | O_NOFOLLOW);
  if (opened >= 0 || errno != ELOOP) return opened;
  if (!link_allowed(folder, name)) return -1;
  return open_retrying(folder, name, flags);
}

// Truncation as O_TRUNC does it: regular files only, pipes and devices keep theirs.
bool truncate_regular(int opened) {
  struct stat status {};
  if (::fstat(opened, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) return true;
  int result;
  do {
    result = ::ftruncate(opened, 0);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

// Drops `done` bytes from the front of the pieces.
void advance(iovec*& pieces, int& count, size_t done) {
  while (count > 0 && done >= pieces->iov_len) {
    done -= pieces->iov_len;
    ++pieces;
    --count;
  }
  if (count > 0) {
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
    pieces->iov_len -= done;
  }
}

}  // namespace

bool is_write_mode(std::ios_base::openmode mode) noexcept {
  // Without `in` and `app`, every mode with `out` is "w"; `trunc` and `binary` change nothing.
  return (mode & (std::ios_base::in | std::ios_base::app)) == 0;
}

bool may_follow_link(mode_t folder_mode, uid_t folder_owner, uid_t link_owner,
                     uid_t follower) noexcept {
  const bool shared = (folder_mode & S_ISVTX) != 0 && (folder_mode & S_IWOTH) != 0;
  return !shared || link_owner == follower || link_owner == folder_owner;
}

record_file record_file::open(const std::filesystem::path& path, std::ios_base::openmode mode) {
  if (!is_write_mode(mode)) throw std::runtime_error(unable_to_open_text);
  const descriptor folder(open_folder(path));
  if (folder.value < 0) throw std::runtime_error(unable_to_open_text);
  // Appending, not truncating: truncated only once the open has decided, as a refused link
  // must leave its target as it was.
  record_file file(open_in_folder(folder.value, path.filename().c_str(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC));
  if (file.descriptor_ < 0 || !truncate_regular(file.descriptor_)) {
    throw std::runtime_error(unable_to_open_text);
  }
  return file;
}

record_file::record_file(record_file&& other) noexcept
    : descriptor_(other.descriptor_), bad_(other.bad_) {
  other.descriptor_ = -1;
}

record_file::~record_file() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void record_file::write(std::string_view prefix, const uint8_t* payload, uint32_t size) noexcept {
  if (bad_) return;
  const size_t total = prefix.size() + size;
  if (prefix.empty() || total > gather_limit) return write_pieces(prefix, payload, size);
  // Prefix and payload in one buffer: one write(2), where writev(2) costs more per call.
  char record[gather_limit];
  std::memcpy(record, prefix.data(), prefix.size());
  if (size > 0) std::memcpy(record + prefix.size(), payload, size);
  const ssize_t done = ::write(descriptor_, record, total);
  if (done != static_cast<ssize_t>(total)) resume_partial_write(record, total, done);
}

void record_file::write_pieces(std::string_view prefix, const uint8_t* payload,
                               uint32_t size) noexcept {
  iovec pieces[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                     {const_cast<uint8_t*>(payload), size}};
  write_rest(pieces, 2, 0);
}

void record_file::resume_partial_write(const char* record, size_t size, ssize_t done) noexcept {
  // write(2) took part of the record, was interrupted before taking any, or failed; one that
  // took nothing of a non-empty record would never finish.
  if (done == 0 || (done < 0 && errno != EINTR)) return abandon_record(0);
  const size_t taken = done > 0 ? static_cast<size_t>(done) : 0;
  iovec rest{const_cast<char*>(record) + taken, size - taken};
  write_rest(&rest, 1, taken);
}

void record_file::write_rest(iovec* pieces, int count, size_t written) noexcept {
  advance(pieces, count, 0);  // skips empty pieces: nothing to hand over, no system call
  while (count > 0) {
    const ssize_t done = count == 1 ? ::write(descriptor_, pieces->iov_base, pieces->iov_len)
                                    : ::writev(descriptor_, pieces, count);
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing of a non-empty record would never finish: treat it as failed.
    if (done <= 0) return abandon_record(written);
    written += static_cast<size_t>(done);
    advance(pieces, count, static_cast<size_t>(done));
  }
}

void record_file::abandon_record(size_t written) noexcept {
  bad_ = true;
  if (written == 0) return;
  // Appending, the record's part is the file's last `written` bytes (fewer, if someone cut the
  // file short meanwhile). A pipe or a device cannot take back what it took.
  const off_t end = ::lseek(descriptor_, 0, SEEK_END);
  if (end < 0) return;
  const off_t part = static_cast<off_t>(written);
  while (::ftruncate(descriptor_, end > part ? end - part : 0) < 0 && errno == EINTR) {
  }
}

}  // namespace plumo::ascii_file_sink
