#include "app/entry.h"

namespace ondrel {
int run_main(int, char *[]) { return 0; }
}  // namespace ondrel
