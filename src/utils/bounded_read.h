#pragma once

#include <QByteArray>
#include <QIODevice>

namespace ondrel {

// Reads |device| to its end, but never more than |limit| + 1 bytes, so that a
// caller can tell "at the limit" from "over it". Memory grows with what is
// really there: reading a small file costs a small buffer, not |limit| bytes,
// and a device whose size is unknown (a pipe) cannot make it read forever.
QByteArray read_bounded(QIODevice &device, qint64 limit);

}  // namespace ondrel
