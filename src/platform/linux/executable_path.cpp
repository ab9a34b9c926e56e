/*
 * Resolves the /proc/self/exe link; empty when that fails.
 */
#include "platform/executable_path.h"

#include <QFileInfo>

namespace ondrel {

QString running_executable_path() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

}  // namespace ondrel
