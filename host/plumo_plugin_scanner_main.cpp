// plumo-plugin-scanner: loads one plug-in file for plumo-run and plumo-inspect and reports what
// it is, so that load-time code that crashes, hangs or exits ends this process, not theirs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "plugin_scan.hpp"

namespace {

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plumo-plugin-scanner FILE (run by plumo-run and plumo-inspect)\n", stderr);
    return 2;
  }
  // The report goes where standard output went; what the plug-in itself prints goes nowhere.
  const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (report < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) return 1;
  const bool sent = write_all(report, plumo::host::scan_report(argv[1]) + "\n");
  // Not the plug-in's unload code: it was not asked about, and the report is out.
  _exit(sent ? 0 : 1);
}
