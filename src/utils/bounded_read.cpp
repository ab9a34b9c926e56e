/*
 * Reads a device in 64 KiB blocks, stopping at |limit| + 1 bytes or at the first empty read; with
 * a limit of 100, at most 101 bytes are read.
 */
#include "utils/bounded_read.h"

#include <algorithm>

namespace ondrel {

QByteArray read_bounded(QIODevice &device, qint64 limit) {
  constexpr qint64 kBlockBytes = 64 * 1024;
  QByteArray bytes;
  const qint64 wanted = limit + 1;
  while (bytes.size() < wanted) {
    const QByteArray block = device.read(std::min(kBlockBytes, wanted - bytes.size()));
    if (block.isEmpty()) break;
    bytes += block;
  }
  return bytes;
}

}  // namespace ondrel
