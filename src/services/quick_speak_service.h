#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/quick_speak_entry.h"

namespace ondrel {

// The Quick Speak phrase store: named profiles of stock phrases, one CSV file per profile in
// "quickspeak_profiles" inside the configuration folder. Synchronous and used from the GUI
// thread only; every change is written to disk at once, through a temporary file.
class QuickSpeakService : public QObject {
  Q_OBJECT

 public:
  static inline const QString DEFAULT_PROFILE = QStringLiteral("default");
  static inline const QString PROFILES_FOLDER = QStringLiteral("quickspeak_profiles");

  // A relative |config_directory| is taken against the application root. Creates the folders
  // and writes the default profile when "default.csv" is missing; loads nothing yet.
  explicit QuickSpeakService(const QString &config_directory = QStringLiteral("config"), QObject *parent = nullptr);

  // Reads the current profile (replacing the list in memory). A file that cannot be read
  // fully yields the phrases read before the fault; load_error() then says why.
  QList<QuickSpeakEntry> load_entries();
  // Writes |entries| as the current profile's whole file; false (logged, last_error()) when
  // the write failed, and the list in memory is then left as it was.
  bool save_entries(const QList<QuickSpeakEntry> &entries);
  QList<QuickSpeakEntry> get_entries() const { return entries_; }
  std::optional<QuickSpeakEntry> get_entry_by_id(const QString &id) const;

  // The three edits save at once. Blank text (added or updated) throws std::invalid_argument;
  // a failed write throws OndrelError with the reason and leaves the phrases as they were.
  QuickSpeakEntry add_entry(const QString &text, const QString &label = {});
  bool update_entry(const QString &id, const QString &text, const QString &label);  // false: unknown id
  bool delete_entry(const QString &id);                                               // false: unknown id

  // Profiles. Names are cleaned (the characters < > : " / \ | ? * and control characters
  // removed, then trimmed) by every operation, so no file outside the profiles folder is
  // ever named. All return false on refusal or a file error (logged, last_error()).
  QStringList get_profiles() const;
  QString get_current_profile() const { return current_profile_; }
  bool switch_profile(const QString &name);
  bool create_profile(const QString &name);
  bool delete_profile(const QString &name);
  // Writes the default profile over "default.csv", then reloads the current profile.
  bool reset_to_defaults();

  static QString clean_profile_name(const QString &name);
  static QList<QuickSpeakEntry> default_entries();

  QString config_directory() const { return config_directory_; }
  QString profiles_directory() const { return profiles_directory_; }
  QString current_profile_path() const { return profile_path(current_profile_); }
  // Why the last operation failed; empty after a success.
  QString last_error() const { return last_error_; }
  // Why the last load of the current profile was incomplete; empty when it was read fully.
  QString load_error() const { return load_error_; }
  // Where a copy of the current profile's file was kept at the last load,
  // because it could not be read fully; empty when none was needed.
  QString kept_copy() const { return kept_copy_; }

 Q_SIGNALS:
  // The current profile's phrases changed on disk, or another profile became current.
  void entries_changed();

 private:
  QString profile_path(const QString &profile) const;
  void write_profile(const QString &profile, const QList<QuickSpeakEntry> &entries);  // throws
  void save_or_throw(const QList<QuickSpeakEntry> &entries);
  bool fail(const QString &message);

  QString config_directory_;
  QString profiles_directory_;
  QString current_profile_ = DEFAULT_PROFILE;
  QList<QuickSpeakEntry> entries_;
  QString last_error_;
  QString load_error_;
  QString kept_copy_;
  // Profiles whose file could not be read and could not be copied: never written over.
  QSet<QString> blocked_profiles_;
};

}  // namespace ondrel
