#pragma once

#include <QDateTime>

namespace ondrel {

// Wall-clock seconds since the epoch, as stored in settings and caches.
inline double now_epoch_seconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

}  // namespace ondrel
