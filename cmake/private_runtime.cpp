// Looks after the C++ runtime that a plug-in links in: plumo_add_plugin() compiles this file into
// every plug-in built with PLUMO_STATIC_RUNTIME, and into no code that shares the process's
// runtime.
#include <dlfcn.h>
#include <unwind.h>

// The C++ runtime's own hook that releases its emergency exception pool.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// A plug-in links its own copy of the unwinder. That copy fills its register-size table on its
// first unwind, yet an exception thrown by the host's runtime is landed in our catch clauses by
// our copy's personality helpers: with the table still empty they abort the process. One trivial
// unwind while the library loads fills the table before any host callback can throw.
_Unwind_Reason_Code stop_at_first_frame(_Unwind_Context*, void*) { return _URC_NORMAL_STOP; }
void prime_unwinder() noexcept { _Unwind_Backtrace(stop_at_first_frame, nullptr); }

// True when this module carries a private copy of the C++ runtime instead of sharing the
// process's: then the runtime's release hook is ours alone to call.
bool owns_runtime() noexcept {
  Dl_info runtime{};
  Dl_info module{};
  return dladdr(reinterpret_cast<void*>(&__gnu_cxx::__freeres), &runtime) != 0 &&
         dladdr(reinterpret_cast<void*>(&prime_unwinder), &module) != 0 &&
         runtime.dli_fbase == module.dli_fbase;
}

// Load and unload of the plug-in's private runtime. At load the unwinder is primed; at unload
// the runtime's emergency exception pool (about 70 KiB, allocated when the library loads) is
// released, or every dlopen/dlclose cycle of a host would leak it.
struct private_runtime {
  private_runtime() noexcept { prime_unwinder(); }
  ~private_runtime() {
    if (owns_runtime()) __gnu_cxx::__freeres();
  }
};
[[gnu::used]] const private_runtime runtime_lifecycle;

}  // namespace
