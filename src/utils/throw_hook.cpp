#include <dlfcn.h>

#include <cstdlib>

#include "utils/stack_trace.h"

// Records the stack at every throw so that a handler far away can still show
// where the exception came from, then hands over to the C++ runtime. The type
// argument is declared as void* to match the compiler's own declaration.
extern "C" [[noreturn]] void __cxa_throw(void *thrown_object, void *type, void (*destructor)(void *)) {
  using ThrowFn = void (*)(void *, void *, void (*)(void *));
  static ThrowFn real_throw = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  ondrel::record_throw(thrown_object);
  real_throw(thrown_object, type, destructor);
  std::abort();  // the runtime's __cxa_throw never returns
}
