#pragma once

#include <exception>

#include <QString>

namespace ondrel {

// The current call stack, one demangled frame per line, innermost first.
QString current_stack_trace(int skip_frames = 1);

// The stack recorded when |error| was thrown, if the throw went through the
// program's throw hook on this thread; otherwise empty.
QString stack_trace_of(const std::exception_ptr &error);

}  // namespace ondrel

namespace ondrel {
// Called by the throw hook with the object being thrown.
void record_throw(void *thrown_object);
}  // namespace ondrel
