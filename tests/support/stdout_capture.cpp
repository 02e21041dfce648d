// Test support: capturing standard output, and threads with a chosen stack size.
#include "stdout_capture.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "stdout_redirect.hpp"

namespace plumo::testing {
namespace {

std::string read_all(FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[65536];
  while (const size_t n = std::fread(chunk, 1, sizeof chunk, file)) text.append(chunk, n);
  return text;
}

}  // namespace

std::string capture_stdout(const std::function<void()>& work) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
  if (!file) throw std::runtime_error("cannot create a temporary file");
  {
    const stdout_redirect redirect(fileno(file.get()));
    work();
  }
  return read_all(file.get());
}

void run_on_stack(size_t stack_size, const std::function<void()>& work) {
  // A stack of our own, with a guard page below it: threads started with a stack size alone
  // may be handed a larger stack that the C library kept from an earlier thread.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapped = (stack_size + 2 * page - 1) / page * page;
  void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  mprotect(block, page, PROT_NONE);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, static_cast<char*>(block) + page, mapped - page);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  if (created == 0) pthread_join(thread, nullptr);
  munmap(block, mapped);
  if (created != 0) throw std::system_error(created, std::generic_category(), "pthread_create");
}

}  // namespace plumo::testing
