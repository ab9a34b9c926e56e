#pragma once

#include <vector>

#include <QString>

namespace ondrel::test {

// English speech from the program's built-in engine (a CustomVoice speaker),
// as mono float samples at 24000 Hz.
std::vector<float> speak_english(const QString &text, const QString &speaker = QStringLiteral("Ryan"));

// The same written as a 16-bit WAV file at |path|; false when it fails.
bool write_spoken_wav(const QString &path, const QString &text, const QString &speaker = QStringLiteral("Ryan"));
// Speech in another language ("German", "French"...) as a WAV file.
bool write_spoken_wav_in(const QString &path, const QString &text, const QString &language,
                         const QString &speaker = QStringLiteral("Ryan"));

// Runs the FFmpeg tool with an argument list; true when it exits with 0.
bool run_ffmpeg(const QStringList &arguments);

}  // namespace ondrel::test
