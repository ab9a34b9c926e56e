#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "models/quick_speak_entry.h"

namespace ondrel {

// The Quick Speak profile file: UTF-8 CSV without byte-order mark, header "id,label,text",
// one CR LF ended record per phrase. Reading matches columns by header name.
struct QuickSpeakProfileFile {
  static constexpr qint64 MAX_FILE_BYTES = 32LL * 1024 * 1024;
  static constexpr qsizetype MAX_ENTRIES = 100000;
  // The longest text the speech service accepts; a longer phrase could never be spoken.
  static constexpr qsizetype MAX_FIELD_CHARS = 50000;

  struct Contents {
    QList<QuickSpeakEntry> entries;
    QStringList skipped;   // why each skipped row was skipped ("line 4: ...")
    QStringList warnings;  // other faults that did not stop reading
    QString error;        // why reading stopped early or was refused; empty when fully read
    // Something beyond blank rows was lost in reading: saving over the file would lose it.
    bool damaged = false;
    // The path is a FIFO, a device, a folder or a link to one: left alone.
    bool not_regular = false;
  };

  static Contents parse(const QByteArray &bytes);
  // Refuses files over MAX_FILE_BYTES and anything that is not a regular file.
  static Contents read(const QString &path);
  static QByteArray format(const QList<QuickSpeakEntry> &entries);
  // Writes through a temporary file renamed over |path|; throws std::runtime_error with the
  // reason when the folder or disk refuses.
  static void write(const QString &path, const QList<QuickSpeakEntry> &entries);
};

}  // namespace ondrel
