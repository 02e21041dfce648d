// Opening the target file and writing records with write(2)/writev(2).
#include "record_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace plumo::ascii_file_sink {
namespace {

using openmode = std::ios_base::openmode;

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

std::optional<int> open_flags(std::ios_base::openmode mode) {
  const openmode in = std::ios_base::in, out = std::ios_base::out, app = std::ios_base::app,
                 trunc = std::ios_base::trunc;
  const openmode relevant = mode & (in | out | app | trunc);
  const int common = O_CLOEXEC;
  if (relevant == out || relevant == (out | trunc)) return common | O_WRONLY | O_CREAT | O_TRUNC;
  if (relevant == app || relevant == (out | app)) return common | O_WRONLY | O_CREAT | O_APPEND;
  if (relevant == (in | out)) return common | O_RDWR;
  if (relevant == (in | out | trunc)) return common | O_RDWR | O_CREAT | O_TRUNC;
  if (relevant == (in | app) || relevant == (in | out | app)) {
    return common | O_RDWR | O_CREAT | O_APPEND;
  }
  return std::nullopt;
}

record_file record_file::open(const std::filesystem::path& path, std::ios_base::openmode mode) {
  const auto flags = open_flags(mode | std::ios_base::out);
  if (!flags) throw std::runtime_error(unable_to_open_text);
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), *flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw std::runtime_error(unable_to_open_text);
  record_file file(descriptor);
  if ((mode & std::ios_base::ate) && ::lseek(descriptor, 0, SEEK_END) < 0) {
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

void record_file::write_pieces(std::string_view prefix, const uint8_t* payload,
                               uint32_t size) noexcept {
  iovec pieces[2] = {{const_cast<char*>(prefix.data()), prefix.size()},
                     {const_cast<uint8_t*>(payload), size}};
  write_all(pieces, 2);
}

void record_file::finish(const char* record, size_t size, ssize_t done) noexcept {
  // write(2) took part of the record, was interrupted before taking any, or failed; one that
  // took nothing of a non-empty record would never finish.
  if (done == 0 || (done < 0 && errno != EINTR)) {
    bad_ = true;
    return;
  }
  const size_t taken = done > 0 ? static_cast<size_t>(done) : 0;
  iovec rest{const_cast<char*>(record) + taken, size - taken};
  write_all(&rest, 1);
}

void record_file::write_all(iovec* pieces, int count) noexcept {
  advance(pieces, count, 0);  // skips empty pieces: nothing to hand over, no system call
  while (count > 0) {
    const ssize_t done = count == 1 ? ::write(descriptor_, pieces->iov_base, pieces->iov_len)
                                    : ::writev(descriptor_, pieces, count);
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing of a non-empty record would never finish: treat it as failed.
    if (done <= 0) {
      bad_ = true;
      return;
    }
    advance(pieces, count, static_cast<size_t>(done));
  }
}

}  // namespace plumo::ascii_file_sink
