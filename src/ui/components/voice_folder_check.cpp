/*
 * Judges a folder chosen for voices and returns one line for the user with a status of "success",
 * "warning" or "error". The checks run in order: the path must exist, be a directory, and be
 * readable and enterable; then a write probe and a count of audio files directly in the folder
 * decide between the warning and success texts. The first failing check returns at once, and any
 * standard exception becomes an "error" report.
 */
#include "ui/components/voice_folder_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ondrel {

namespace {

bool is_voice_file(const QString &file_name) {
  // The suffix is the text after the last dot and is lower-cased first, so "Take.WAV" and
  // "a.b.mp3" both count, while a file with no dot never does.
  static const QStringList extensions{QStringLiteral("ogg"), QStringLiteral("mp3"), QStringLiteral("m4a"),
                                      QStringLiteral("wav"), QStringLiteral("flac")};
  return extensions.contains(QFileInfo(file_name).suffix().toLower());
}

// Writes and removes a small file: the only reliable answer on every file system.
bool can_write_in(const QDir &dir) {
  const QString probe = dir.filePath(QStringLiteral(".write_test"));
  QFile file(probe);
  // Truncate overwrites a leftover probe file; if the file cannot be opened at all, the folder
  // counts as not writable.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write("test") == 4;
  file.close();
  // The probe is removed even after a short write, so it never stays behind and never reaches the
  // file count below.
  QFile::remove(probe);
  return written;
}

}  // namespace

VoiceFolderReport check_voice_folder(const QString &path) {
  try {
    const QFileInfo info(path);
    if (!info.exists()) return {QStringLiteral("Directory does not exist"), QStringLiteral("error")};
    if (!info.isDir()) return {QStringLiteral("Path is not a directory"), QStringLiteral("error")};
    QDir dir(info.absoluteFilePath());
    // For a directory, the executable bit is what lets its entries be reached, so both bits are
    // needed before listing it.
    if (!info.isReadable() || !info.isExecutable()) {
      return {QStringLiteral("Directory is not readable"), QStringLiteral("error")};
    }
    const bool writable = can_write_in(dir);
    int voice_files = 0;
    // Hidden files are included, so ".take.wav" counts; subfolders are not entered.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
      if (is_voice_file(name)) ++voice_files;
    }
    // An empty folder is only a warning, and the writable flag picks which advice to give.
    if (voice_files == 0) {
      return writable ? VoiceFolderReport{QStringLiteral("Directory is valid but empty. You can add voice files "
                                                         "(.wav, .mp3, .flac, .ogg, .m4a) to this directory."),
                                          QStringLiteral("warning")}
                      : VoiceFolderReport{QStringLiteral("Directory is valid but empty and read-only. Consider "
                                                         "choosing a writable directory."),
                                          QStringLiteral("warning")};
    }
    // Three recordings in a writable folder give "✓ Found 3 voice file(s) • writable".
    return {QStringLiteral("✓ Found %1 voice file(s)").arg(voice_files) +
                (writable ? QStringLiteral(" • writable") : QStringLiteral(" • read-only")),
            QStringLiteral("success")};
  } catch (const std::exception &e) {
    return {QStringLiteral("Validation error: ") + QString::fromUtf8(e.what()), QStringLiteral("error")};
  }
}

}  // namespace ondrel
