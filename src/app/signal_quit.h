#pragma once

class QObject;

namespace ondrel {

// SIGTERM and SIGINT (a logout, a kill, Ctrl+C in a terminal) close the
// program the same way as closing its window: through the normal shutdown.
// From the first moment, also during start-up: a process that is still there
// when the shutdown limit has passed after the signal is ended.
void install_quit_on_signals(QObject *parent);

}  // namespace ondrel
