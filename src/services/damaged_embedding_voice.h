#pragma once

#include <QString>

namespace ondrel {

// A saved voice the library lists but cannot offer: one of its prompt files
// could never be read.
struct DamagedVoice {
  QString name;
  QString folder;
  QString reason;  // names the file and what is wrong with it
};

// Why the saved voice in |voice_folder| cannot be used, or empty when every
// prompt file it holds (top level, emotion and tier folders) may be read.
// Results are remembered per file while its size and times stay the
// same, so a rescan of a large library opens only what changed. Any thread.
QString embedding_voice_damage(const QString &voice_folder);

}  // namespace ondrel
