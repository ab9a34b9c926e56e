#pragma once

namespace ondrel {
// The process entry: logging, exception handler, application, event loop.
int run_main(int argc, char *argv[]);
}  // namespace ondrel
