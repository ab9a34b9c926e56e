#include "services/quick_speak_service.h"

#include <algorithm>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "models/error.h"
#include "services/quick_speak_profile_file.h"
#include "utils/damaged_file_copy.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("QuickSpeakService");
  return instance;
}

bool is_forbidden_in_name(QChar c) {
  static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
  return forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Profile names sort by character code, case-sensitive.
bool code_point_less(const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); }

OndrelError save_failure(const QString &reason) {
  return OndrelError(ErrorSeverity::ERROR, QStringLiteral("QUICK_SPEAK_SAVE_FAILED"),
                     QStringLiteral("Could not save the Quick Speak phrases: %1").arg(reason), reason,
                     QStringLiteral("Check that the configuration folder is writable and the disk has free space"));
}

}  // namespace

QuickSpeakService::QuickSpeakService(const QString &config_directory, QObject *parent)
    : QObject(parent),
      config_directory_(QDir::cleanPath(resolve_app_path(config_directory))),
      profiles_directory_(QDir(config_directory_).filePath(PROFILES_FOLDER)) {
  if (!QDir().mkpath(profiles_directory_)) {
    logger()->error("Cannot create the Quick Speak profiles folder {}", profiles_directory_);
  }
  const QString default_path = profile_path(DEFAULT_PROFILE);
  if (!QFileInfo::exists(default_path)) {
    try {
      write_profile(DEFAULT_PROFILE, default_entries());
      logger()->info("Created default Quick Speak profile at {}", default_path);
    } catch (const std::exception &e) {
      logger()->error("Error creating default profile: {}", e.what());
    }
  }
}

QList<QuickSpeakEntry> QuickSpeakService::default_entries() {
  static const QList<QuickSpeakEntry> defaults{
      {QStringLiteral("Hello! How can I help you today?"), QStringLiteral("Greeting"), QStringLiteral("1")},
      {QStringLiteral("Thank you very much!"), QStringLiteral("Thanks"), QStringLiteral("2")},
      {QStringLiteral("It was nice talking to you. Have a great day!"), QStringLiteral("Goodbye"), QStringLiteral("3")},
      {QStringLiteral("Let me think about that for a moment..."), QStringLiteral("Thinking"), QStringLiteral("4")},
      {QStringLiteral("Yes absolutely!"), QStringLiteral("Affirmative"), QStringLiteral("5")},
      {QStringLiteral("I'm sorry"), QStringLiteral("Negative"), QStringLiteral("6")},
      {QStringLiteral("Be right back"), QStringLiteral("BRB"), QStringLiteral("7")},
      {QStringLiteral("One moment please"), QStringLiteral("OneMoment"), QStringLiteral("8")},
      {QStringLiteral("Haha that's funny!"), QStringLiteral("Laugh"), QStringLiteral("9")},
      {QStringLiteral("I agree with you"), QStringLiteral("Agree"), QStringLiteral("10")},
      {QStringLiteral("I see it differently"), QStringLiteral("Disagree"), QStringLiteral("11")},
      {QStringLiteral("Good morning!"), QStringLiteral("GoodMorning"), QStringLiteral("12")},
      {QStringLiteral("Good afternoon!"), QStringLiteral("GoodAfternoon"), QStringLiteral("13")},
      {QStringLiteral("Good evening!"), QStringLiteral("GoodEvening"), QStringLiteral("14")},
      {QStringLiteral("How are you doing today?"), QStringLiteral("HowAreYou"), QStringLiteral("15")},
  };
  return defaults;
}

QString QuickSpeakService::clean_profile_name(const QString &name) {
  QString cleaned;
  cleaned.reserve(name.size());
  for (const QChar c : name) {
    if (!is_forbidden_in_name(c)) cleaned.append(c);
  }
  return cleaned.trimmed();
}

QString QuickSpeakService::profile_path(const QString &profile) const {
  return QDir(profiles_directory_).filePath(profile + QStringLiteral(".csv"));
}

bool QuickSpeakService::fail(const QString &message) {
  last_error_ = message;
  logger()->error("{}", message);
  return false;
}

// --- phrases -----------------------------------------------------------------------------

QList<QuickSpeakEntry> QuickSpeakService::load_entries() {
  entries_.clear();
  load_error_.clear();
  kept_copy_.clear();
  blocked_profiles_.remove(current_profile_);
  const QString path = current_profile_path();
  if (!QFileInfo::exists(path)) {
    logger()->info("Quick Speak profile file {} does not exist", path);
    return entries_;
  }
  auto contents = QuickSpeakProfileFile::read(path);
  for (const auto &reason : contents.skipped) logger()->warn("Skipping invalid entry: {}", reason);
  for (const auto &warning : contents.warnings) logger()->warn("Quick Speak profile {}: {}", path, warning);
  entries_ = std::move(contents.entries);
  if (!contents.error.isEmpty()) {
    load_error_ = contents.error;
    logger()->error("Error loading Quick Speak entries: {}", contents.error);
  }
  if (contents.damaged) {
    // What a partial read left behind would be lost by the next save: a copy
    // is kept first, and without one nothing is written over the file.
    const QString reason = !contents.error.isEmpty()      ? contents.error
                           : !contents.warnings.isEmpty() ? contents.warnings.join(QStringLiteral("; "))
                                                          : contents.skipped.join(QStringLiteral("; "));
    kept_copy_ = set_aside_damaged_file(path, QStringLiteral("Quick Speak"), reason);
    if (kept_copy_.isEmpty() || contents.not_regular) blocked_profiles_.insert(current_profile_);
  }
  return entries_;
}

bool QuickSpeakService::save_entries(const QList<QuickSpeakEntry> &entries) {
  try {
    save_or_throw(entries);
    return true;
  } catch (const std::exception &e) {
    last_error_ = QString::fromUtf8(e.what());
    logger()->error("Error saving Quick Speak entries: {}", e.what());
    return false;
  }
}

void QuickSpeakService::save_or_throw(const QList<QuickSpeakEntry> &entries) {
  if (blocked_profiles_.contains(current_profile_)) {
    throw std::runtime_error(QStringLiteral("%1 could not be read and is left as it is")
                                 .arg(current_profile_path())
                                 .toStdString());
  }
  if (!QDir().mkpath(profiles_directory_)) {
    throw std::runtime_error(QStringLiteral("cannot create %1").arg(profiles_directory_).toStdString());
  }
  write_profile(current_profile_, entries);
  entries_ = entries;
  last_error_.clear();
  Q_EMIT entries_changed();
}

void QuickSpeakService::write_profile(const QString &profile, const QList<QuickSpeakEntry> &entries) {
  QuickSpeakProfileFile::write(profile_path(profile), entries);
}

std::optional<QuickSpeakEntry> QuickSpeakService::get_entry_by_id(const QString &id) const {
  for (const auto &entry : entries_) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

QuickSpeakEntry QuickSpeakService::add_entry(const QString &text, const QString &label) {
  const QuickSpeakEntry entry = QuickSpeakEntry::create(text, label);  // blank text throws here
  auto changed = entries_;
  changed.append(entry);
  if (!save_entries(changed)) throw save_failure(last_error_);
  logger()->info("Added Quick Speak entry {}", entry.id);
  return entry;
}

bool QuickSpeakService::update_entry(const QString &id, const QString &text, const QString &label) {
  // A blank text would be written, then skipped at the next load: the phrase would vanish.
  if (text.trimmed().isEmpty()) throw std::invalid_argument("Quick Speak entry text cannot be empty");
  auto changed = entries_;
  const auto found = std::find_if(changed.begin(), changed.end(), [&](const auto &e) { return e.id == id; });
  if (found == changed.end()) {
    logger()->warn("No Quick Speak entry with id {} to update", id);
    last_error_ = QStringLiteral("No phrase with id %1").arg(id);
    return false;
  }
  found->text = text;
  found->label = label;
  if (!save_entries(changed)) throw save_failure(last_error_);
  return true;
}

bool QuickSpeakService::delete_entry(const QString &id) {
  auto changed = entries_;
  const auto found = std::find_if(changed.begin(), changed.end(), [&](const auto &e) { return e.id == id; });
  if (found == changed.end()) {
    logger()->warn("No Quick Speak entry with id {} to delete", id);
    last_error_ = QStringLiteral("No phrase with id %1").arg(id);
    return false;
  }
  changed.erase(found);
  if (!save_entries(changed)) throw save_failure(last_error_);
  return true;
}

// --- profiles ----------------------------------------------------------------------------

QStringList QuickSpeakService::get_profiles() const {
  QDir folder(profiles_directory_);
  QStringList profiles;
  if (folder.exists()) {
    for (const QString &file : folder.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Hidden)) {
      profiles << file.chopped(4);
    }
  }
  if (profiles.isEmpty()) return {DEFAULT_PROFILE};
  std::sort(profiles.begin(), profiles.end(), code_point_less);
  return profiles;
}

bool QuickSpeakService::switch_profile(const QString &name) {
  const QString profile = clean_profile_name(name);
  if (profile.isEmpty()) return fail(QStringLiteral("Invalid profile name: '%1'").arg(name));
  const QString path = profile_path(profile);
  if (!QFileInfo::exists(path)) {
    try {
      write_profile(profile, {});
    } catch (const std::exception &e) {
      return fail(QStringLiteral("Error switching profile: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  if (!QFileInfo(path).isFile()) {
    return fail(QStringLiteral("Error switching profile: %1 is not a file").arg(path));
  }
  current_profile_ = profile;
  last_error_.clear();
  load_entries();
  logger()->info("Switched to Quick Speak profile '{}'", profile);
  Q_EMIT entries_changed();
  return true;
}

bool QuickSpeakService::create_profile(const QString &name) {
  const QString profile = clean_profile_name(name);
  if (profile.isEmpty()) return fail(QStringLiteral("Invalid profile name: '%1'").arg(name));
  if (QFileInfo::exists(profile_path(profile))) {
    return fail(QStringLiteral("Profile '%1' already exists").arg(profile));
  }
  try {
    write_profile(profile, {});
  } catch (const std::exception &e) {
    return fail(QStringLiteral("Error creating profile: %1").arg(QString::fromUtf8(e.what())));
  }
  last_error_.clear();
  logger()->info("Created Quick Speak profile '{}'", profile);
  return true;
}

bool QuickSpeakService::delete_profile(const QString &name) {
  const QString profile = clean_profile_name(name);
  if (profile.isEmpty()) return fail(QStringLiteral("Invalid profile name: '%1'").arg(name));
  if (profile == DEFAULT_PROFILE) return fail(QStringLiteral("Cannot delete the default profile"));
  if (profile == current_profile_) return fail(QStringLiteral("Cannot delete the current profile"));
  const QString path = profile_path(profile);
  if (!QFileInfo(path).isFile()) return fail(QStringLiteral("Profile '%1' does not exist").arg(profile));
  QFile file(path);
  if (!file.remove()) {
    return fail(QStringLiteral("Error deleting profile: %1: %2").arg(path, file.errorString()));
  }
  last_error_.clear();
  logger()->info("Deleted Quick Speak profile '{}'", profile);
  return true;
}

bool QuickSpeakService::reset_to_defaults() {
  try {
    write_profile(DEFAULT_PROFILE, default_entries());
  } catch (const std::exception &e) {
    return fail(QStringLiteral("Error creating default profile: %1").arg(QString::fromUtf8(e.what())));
  }
  last_error_.clear();
  load_entries();
  Q_EMIT entries_changed();
  return true;
}

}  // namespace ondrel
