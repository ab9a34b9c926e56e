#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "services/pronunciation/pronunciation_rules.h"

namespace ondrel {

// The user's pronunciation list, kept as "pronunciations.csv" in the
// configuration folder (columns find, say, whole_word, case_sensitive).
// Small and used from the GUI thread: reads and writes are synchronous; a
// write goes through a temporary file, so a crash leaves the old list whole.
class PronunciationList : public QObject {
  Q_OBJECT

 public:
  static inline const QString FILE_NAME = QStringLiteral("pronunciations.csv");

  // A relative |config_directory| is taken against the application root.
  explicit PronunciationList(const QString &config_directory = QStringLiteral("config"), QObject *parent = nullptr);

  QString file_path() const { return path_; }
  // Reads the file (a missing file is an empty list); rows without a word are skipped.
  // False (with last_error()) when the file exists and cannot be read; the list stays as it was.
  bool load();
  // Writes |rules| as the whole list and announces it; false (with last_error()) when it could not.
  bool save(const QList<PronunciationRule> &rules);
  QList<PronunciationRule> rules() const { return rules_; }
  QString apply(const QString &text) const { return apply_pronunciation(text, rules_); }
  QString last_error() const { return last_error_; }

  // The rules in a file's bytes; |error| says why not all of it could be read.
  struct Parsed {
    QList<PronunciationRule> rules;
    QString error;
    bool usable = true;  // false: not a pronunciation list at all (no find and say columns)
  };
  static Parsed parse(const QByteArray &bytes);
  static QByteArray format(const QList<PronunciationRule> &rules);

 Q_SIGNALS:
  void rules_changed();

 private:
  QString path_;
  QList<PronunciationRule> rules_;
  QString last_error_;
};

}  // namespace ondrel
