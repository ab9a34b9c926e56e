#pragma once

#include <QString>
#include <QStringList>

#include "models/voice_profile.h"

namespace ondrel {

// The ".txt" transcript that belongs beside a recording ("Ryan.wav" -> "Ryan.txt").
QString transcript_path_for_recording(const QString &recording_path);

// Deletes a user voice from disk and returns what was removed. An embedding voice loses its
// own folder with everything in it; a recorded voice loses its recording and its transcript,
// and nothing else in that folder is touched. Built-in and optimized voices are refused.
// Throws std::runtime_error when something could not be removed.
QStringList remove_voice_files(const VoiceProfile &profile);

}  // namespace ondrel
