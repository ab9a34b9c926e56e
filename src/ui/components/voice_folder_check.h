#pragma once

#include <QString>

namespace ondrel {

// What the settings say about a voice folder: a line for the user and how it reads
// ("success", "warning" or "error").
struct VoiceFolderReport {
  QString text;
  QString status;
};

// Checks that |path| is a readable folder, whether it can be written to, and counts the
// recordings directly in it.
VoiceFolderReport check_voice_folder(const QString &path);

}  // namespace ondrel
