#include "services/settings_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include "utils/bounded_json.h"
#include "utils/logging.h"
#include "utils/regular_file_reader.h"

namespace ondrel::settings_io {
namespace {

auto logger() { return get_logger("ConfigurationManager"); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

QString system_error() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool parses_as_json(const QString &text) {
  return OrderedJson::accept(text.toStdString());
}

// Moves |from| to |to| atomically, replacing |to|.
void rename_over(const QString &from, const QString &to) {
  if (std::rename(native(from).constData(), native(to).constData()) != 0) {
    throw std::runtime_error(("Cannot rename " + from + " to " + to + ": " + system_error()).toStdString());
  }
}

// A second name for |from| (a hard link, or a copy where links are not
// possible); |from| itself never disappears.
void duplicate(const QString &from, const QString &to) {
  QFile::remove(to);
  if (::link(native(from).constData(), native(to).constData()) == 0) return;
  if (!QFile::copy(from, to)) throw std::runtime_error(("Cannot copy " + from + " to " + to).toStdString());
}

// What is at |path|. Writes look at the path itself (a symbolic link is not
// a regular file to replace); reads follow links.
enum class PathKind { NOTHING, REGULAR, OTHER };
PathKind kind_of(const QString &path, bool follow_links = false) {
  struct stat info {};
  const int result = follow_links ? ::stat(native(path).constData(), &info) : ::lstat(native(path).constData(), &info);
  if (result != 0) return errno == ENOENT ? PathKind::NOTHING : PathKind::OTHER;
  return S_ISREG(info.st_mode) ? PathKind::REGULAR : PathKind::OTHER;
}

// Writing the settings as they stand: a uniquely named temporary file in the
// target's folder (never one another writer also uses), flushed to disk, then
// renamed over the target by commit(). |before_commit| runs between the two.
void save_atomically(const QString &target, const QByteArray &bytes, const std::function<void()> &before_commit = {}) {
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(("Cannot write " + target + ": " + out.errorString()).toStdString());
  }
  if (out.write(bytes) != bytes.size() || !out.flush() || ::fsync(out.handle()) != 0) {
    const QString error = out.errorString();
    out.cancelWriting();
    throw std::runtime_error(("Cannot write " + target + ": " + error).toStdString());
  }
  if (before_commit) before_commit();
  if (!out.commit()) {
    throw std::runtime_error(("Cannot replace " + target + ": " + out.errorString()).toStdString());
  }
}

// Whether |file| holds settings as this program writes them: JSON that parses,
// an object with settings, every value of the type its setting needs. Only
// such a file may push an older backup out.
bool holds_sound_settings(const QString &file) {
  const RegularFileRead read = read_regular_file(file, MAX_SETTINGS_FILE_BYTES);
  if (!read.ok()) return false;
  try {
    const OrderedJson data = parse_bounded_json(read.bytes);
    if (!data.is_object() || data.empty()) return false;
    return AppSettings::from_dict(data).mistyped_values.empty();
  } catch (const std::exception &) {
    return false;
  }
}

// Only regular files (or nothing) are ever replaced.
void require_replaceable(const QString &file) {
  if (kind_of(file) == PathKind::OTHER) {
    throw std::runtime_error((file + " exists but is not a regular file; it is left as it is").toStdString());
  }
}

// The file the settings would replace must be readable: otherwise the user's
// settings are in it and nobody has seen them.
void require_readable_or_absent(const QString &file) {
  if (kind_of(file) == PathKind::NOTHING) return;
  const int fd = ::open(native(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(
        (file + " cannot be read (" + system_error() + "); it is left as it is").toStdString());
  }
  ::close(fd);
}

QString corrupted_name(const QString &file) {
  const QString base = sibling_path(file, QStringLiteral(".corrupted_%1").arg(QDateTime::currentSecsSinceEpoch()));
  // Two damaged files within one second must not share a name.
  QString name = base;
  for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) name = base + QStringLiteral("_%1").arg(n);
  return name;
}

// Moves the damaged |target| (the settings file, or what its link names) out
// of the way, beside the settings file |file|.
QString move_damaged_aside(const QString &target, const QString &file) {
  const QString aside = corrupted_name(file);
  if (std::rename(native(target).constData(), native(aside).constData()) == 0) return aside;
  // A linked file on another file system: copied, then removed.
  duplicate(target, aside);
  if (!QFile::remove(target)) throw std::runtime_error(("Cannot remove " + target).toStdString());
  return aside;
}

void set_aside(const QString &target, const QString &file, ReadOutcome &outcome) {
  try {
    outcome.kept_damaged_copy = move_damaged_aside(target, file);
    logger()->warn("Damaged settings file kept as: {}", outcome.kept_damaged_copy);
  } catch (const std::exception &e) {
    logger()->error("Failed to keep damaged settings file: {}", e.what());
  }
  outcome.data = OrderedJson();
  outcome.status = ReadStatus::DAMAGED;
}

bool holds_every_setting(const OrderedJson &data) {
  for (const auto &field : settings_fields()) {
    if (!data.contains(field.name)) return false;
  }
  return true;
}

// |repaired| with the values it lacks taken from |backup|, in the backup's key order.
OrderedJson fill_from_backup(const OrderedJson &repaired, const OrderedJson &backup, int *filled) {
  OrderedJson merged = OrderedJson::object();
  *filled = 0;
  for (const auto &[key, value] : backup.items()) {
    if (repaired.contains(key)) {
      merged[key] = repaired[key];
    } else {
      merged[key] = value;
      ++*filled;
    }
  }
  for (const auto &[key, value] : repaired.items()) {
    if (!merged.contains(key)) merged[key] = value;
  }
  return merged;
}

// The first byte at which |utf8| can no longer be the start of any JSON
// text, or its size when it can.
size_t first_bad_byte(const std::string &utf8) {
  struct Checker : nlohmann::json_sax<OrderedJson> {
    size_t bad = std::string::npos;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &) override {
      bad = position;  // the last byte read, counted from 1
      return false;
    }
  } checker;
  OrderedJson::sax_parse(utf8, &checker);
  return checker.bad == std::string::npos ? utf8.size() : checker.bad - 1;
}

// Where the tail-dropping repair may cut |text|: for each line, the end of
// the text before it with trailing white space and one comma removed, kept
// only when that part can be closed by one brace: it lies before the first
// byte that makes the text unreadable, and ends outside any string with
// exactly the top-level object open. Every other cut would fail to parse.
std::vector<qsizetype> cut_points(const QString &text) {
  const size_t bad = first_bad_byte(text.toStdString());
  std::vector<qsizetype> cuts;
  int depth = 0;
  bool in_string = false, escaped = false;
  size_t bytes = 0;  // UTF-8 length of text[0, i)
  // The state just after the last character that is not white space.
  qsizetype content_end = 0;
  size_t content_bytes = 0;
  int content_depth = 0;
  bool content_in_string = false;
  bool content_ends_in_comma = false;
  const auto add_cut = [&] {
    qsizetype cut = content_end;
    size_t cut_bytes = content_bytes;
    if (content_ends_in_comma) --cut, --cut_bytes;
    if (cut_bytes > bad || content_in_string || content_depth != 1) return;
    if (!cuts.empty() && cuts.back() == cut) return;
    cuts.push_back(cut);
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n')) add_cut();
    const char16_t u = c.unicode();
    if (u < 0x80) bytes += 1;
    else if (u < 0x800) bytes += 2;
    else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) bytes += 4, ++i;
    else bytes += 3;
    if (in_string) {
      if (escaped) escaped = false;
      else if (u == '\\') escaped = true;
      else if (u == '"') in_string = false;
    } else if (u == '"') {
      in_string = true;
    } else if (u == '{' || u == '[') {
      ++depth;
    } else if (u == '}' || u == ']') {
      --depth;
    }
    if (!c.isSpace()) {
      content_end = i + 1;
      content_bytes = bytes;
      content_depth = depth;
      content_in_string = in_string;
      content_ends_in_comma = u == ',' && !in_string;
    }
  }
  return cuts;
}

}  // namespace

QString sibling_path(const QString &file, const QString &suffix) {
  const QFileInfo info(file);
  return info.dir().filePath(info.completeBaseName() + suffix);
}

std::optional<QString> repair_json_text(const QString &text) {
  // 1. Trailing commas before a closing brace, then before a closing bracket.
  static const QRegularExpression comma_before_brace(QStringLiteral(",(\\s*})"));
  static const QRegularExpression comma_before_bracket(QStringLiteral(",(\\s*\\])"));
  QString without_commas = text;
  without_commas.replace(comma_before_brace, QStringLiteral("\\1"));
  without_commas.replace(comma_before_bracket, QStringLiteral("\\1"));
  if (parses_as_json(without_commas)) return without_commas;

  // 2. Missing closing braces.
  const qsizetype open_count = text.count(QLatin1Char('{')) - text.count(QLatin1Char('}'));
  if (open_count > 0) {
    const QString closed = text + QString(open_count, QLatin1Char('}'));
    if (parses_as_json(closed)) return closed;
  }

  // 3. Drop the damaged tail and close the top-level object. Bounded: a text
  // with thousands of lines is not a settings file worth rescuing this way.
  const qsizetype line_count = text.count(QLatin1Char('\n')) + 1;
  constexpr qsizetype kMaxRepairLines = 2000;
  if (line_count <= kMaxRepairLines) {
    // Trying every cut with a full parse took seconds on a large file; only
    // the cuts that could close (see cut_points) are parsed.
    const std::vector<qsizetype> cuts = cut_points(text);
    for (auto k = cuts.rbegin(); k != cuts.rend(); ++k) {
      const QString candidate = text.left(*k) + QStringLiteral("\n}");
      if (parses_as_json(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<OrderedJson> read_json_file(const QString &file, QString *error) {
  const RegularFileRead read = read_regular_file(file, MAX_SETTINGS_FILE_BYTES);
  if (!read.ok()) {
    if (error) *error = read.error;
    return std::nullopt;
  }
  try {
    return parse_bounded_json(read.bytes);
  } catch (const std::exception &e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

std::optional<std::pair<QString, OrderedJson>> newest_usable_backup(const QString &file, int backup_count) {
  std::optional<std::pair<QString, OrderedJson>> partial;
  for (int i = 1; i <= backup_count; ++i) {
    const QString candidate = sibling_path(file, QStringLiteral(".bak%1").arg(i));
    if (!QFileInfo::exists(candidate)) continue;
    QString error;
    auto data = read_json_file(candidate, &error);
    if (!data || !data->is_object() || data->empty()) {
      logger()->warn("Skipping unreadable backup {}: {}", candidate,
                     error.isEmpty() ? QStringLiteral("holds no settings") : error);
      continue;
    }
    if (holds_every_setting(*data)) return std::pair{candidate, std::move(*data)};
    if (!partial) partial = std::pair{candidate, std::move(*data)};
  }
  return partial;
}

ReadOutcome read_settings_file(const QString &file, int backup_count) {
  ReadOutcome outcome;
  if (kind_of(file) == PathKind::NOTHING) return outcome;
  // A linked settings file is read (and later replaced) where the link points.
  const QString target = write_target(file);
  if (target.isEmpty()) {
    logger()->error("Error reading config file {}: a symbolic link that names no file", file);
    outcome.status = ReadStatus::UNREADABLE;
    return outcome;
  }
  const RegularFileRead read = read_regular_file(target, MAX_SETTINGS_FILE_BYTES);
  switch (read.status) {
    case RegularFileRead::Status::OK:
      break;
    case RegularFileRead::Status::MISSING:
      return outcome;  // a link to a file not written yet
    case RegularFileRead::Status::TOO_LARGE:
      logger()->error("Settings file corruption detected in {}: {}", file, read.error);
      set_aside(target, file, outcome);
      return outcome;
    case RegularFileRead::Status::NOT_REGULAR:
    case RegularFileRead::Status::UNREADABLE:
      logger()->error("Error reading config file {}: {}", file, read.error);
      outcome.status = ReadStatus::UNREADABLE;
      return outcome;
  }
  const QByteArray &bytes = read.bytes;
  if (json_nesting_depth(bytes.constData(), size_t(bytes.size())) > MAX_JSON_NESTING) {
    // Not a settings file any repair could make sense of.
    logger()->error("Settings file corruption detected in {}: nested more than {} levels deep", file, MAX_JSON_NESTING);
    set_aside(target, file, outcome);
    return outcome;
  }
  try {
    outcome.data = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (outcome.data.is_object() && !outcome.data.empty()) {
      outcome.status = ReadStatus::OK;
      return outcome;
    }
    // Valid JSON that holds no settings: set it aside like a damaged file.
    logger()->warn("Settings file {} holds no settings", file);
    set_aside(target, file, outcome);
    return outcome;
  } catch (const nlohmann::json::exception &e) {
    logger()->error("Settings file corruption detected in {}: {}", file, e.what());
  }

  try {
    const auto repaired = repair_json_text(QString::fromUtf8(bytes));
    if (repaired) {
      OrderedJson data = parse_bounded_json(repaired->toStdString());
      if (!data.is_object() || data.empty()) throw std::runtime_error("the repaired text holds no settings");
      // What the repair had to drop comes from the last complete copy.
      if (!holds_every_setting(data)) {
        if (auto backup = newest_usable_backup(file, backup_count)) {
          data = fill_from_backup(data, backup->second, &outcome.filled_count);
          if (outcome.filled_count > 0) {
            outcome.filled_from = backup->first;
            logger()->warn("Restored {} settings lost to the damage from {}", outcome.filled_count, backup->first);
          }
        }
      }
      // Order matters for a crash at any point: the repaired text is complete
      // on disk before the damaged file gets its second name, and the settings
      // file is replaced last, in one rename.
      outcome.kept_damaged_copy = corrupted_name(file);
      save_atomically(target, serialise(data), [&] { duplicate(target, outcome.kept_damaged_copy); });
      logger()->info("Successfully repaired corrupted settings file. Backup saved as: {}", outcome.kept_damaged_copy);
      outcome.data = std::move(data);
      outcome.status = ReadStatus::REPAIRED;
      return outcome;
    }
    logger()->error("Failed to repair corrupted file: no repair rule produced valid JSON");
  } catch (const std::exception &e) {
    logger()->error("Failed to repair corrupted file: {}", e.what());
  }
  // Keep the damaged text out of the way so it is neither lost nor pushed
  // through the backup rotation ahead of the last good copies.
  outcome.kept_damaged_copy.clear();
  if (QFileInfo::exists(target)) set_aside(target, file, outcome);
  outcome.data = OrderedJson();
  outcome.status = ReadStatus::DAMAGED;
  return outcome;
}

QByteArray serialise(const OrderedJson &data) {
  const std::string text = data.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString write_target(const QString &file) {
  QFileInfo info(file);
  for (int hops = 0; info.isSymLink(); ++hops) {
    if (hops >= 40) return {};  // a loop of links names no file
    info.setFile(info.symLinkTarget());
  }
  return info.absoluteFilePath();
}

namespace {
QString require_write_target(const QString &file) {
  const QString target = write_target(file);
  if (target.isEmpty()) {
    throw std::runtime_error((file + " is a symbolic link that names no file; it is left as it is").toStdString());
  }
  require_replaceable(target);
  return target;
}
}  // namespace

void write_json_atomically(const QString &file, const OrderedJson &data) {
  const QString target = require_write_target(file);
  QDir().mkpath(QFileInfo(target).absolutePath());
  save_atomically(target, serialise(data));
}

void rotate_backups(const QString &file, int backup_count) {
  if (backup_count <= 0 || !QFileInfo::exists(file)) return;
  for (int i = backup_count; i >= 2; --i) {
    const QString older = sibling_path(file, QStringLiteral(".bak%1").arg(i - 1));
    if (QFileInfo::exists(older)) rename_over(older, sibling_path(file, QStringLiteral(".bak%1").arg(i)));
  }
  // The settings file stays in place until the new version is renamed over
  // it. A linked settings file is copied from what it points at.
  const QString source = write_target(file);
  duplicate(source.isEmpty() ? file : source, sibling_path(file, QStringLiteral(".bak1")));
}

void write_settings_file(const QString &file, const OrderedJson &data, int backup_count,
                         const std::function<void(const std::string &)> &on_backup_error) {
  // Everything that can fail without touching the old files fails first.
  const QString target = require_write_target(file);
  require_readable_or_absent(target);
  if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QDir().mkpath(QFileInfo(file).absolutePath())) {
    throw std::runtime_error(("Cannot create the folder of " + file).toStdString());
  }
  save_atomically(target, serialise(data), [&] {
    if (kind_of(target) != PathKind::REGULAR) return;
    // A file that does not hold sound settings (damaged, or values of the
    // wrong type kept as they were) never pushes a good backup out: it was
    // kept aside when it was read.
    if (!holds_sound_settings(target)) {
      logger()->warn("{} is not rotated into the backups: it does not hold sound settings", target);
      return;
    }
    try {
      rotate_backups(file, backup_count);
    } catch (const std::exception &e) {
      on_backup_error(e.what());
    }
  });
}

QString keep_settings_copy(const QString &file) {
  const QString target = write_target(file);
  if (target.isEmpty() || kind_of(target) != PathKind::REGULAR) {
    throw std::runtime_error((file + " is not a regular file").toStdString());
  }
  // The same damage seen at every start is kept once.
  const RegularFileRead current = read_regular_file(target, MAX_SETTINGS_FILE_BYTES);
  const QFileInfo info(file);
  for (const QFileInfo &kept :
       info.dir().entryInfoList({info.completeBaseName() + QStringLiteral(".corrupted_*")}, QDir::Files)) {
    if (!current.ok() || kept.size() != current.bytes.size()) continue;
    const RegularFileRead bytes = read_regular_file(kept.filePath(), MAX_SETTINGS_FILE_BYTES);
    if (bytes.ok() && bytes.bytes == current.bytes) return kept.filePath();
  }
  const QString copy = corrupted_name(file);
  duplicate(target, copy);
  return copy;
}

QStringList remove_stale_leftovers(const QString &file) {
  QStringList removed;
  // Names earlier versions wrote to (and a killed save left behind); the
  // current writers use unique names that the system removes itself.
  for (const QString &leftover : {sibling_path(file, QStringLiteral(".tmp")), file + QStringLiteral(".repair")}) {
    if (kind_of(leftover) == PathKind::REGULAR && QFile::remove(leftover)) removed << leftover;
  }
  return removed;
}

quint64 SaveSequencer::take_ticket() { return ++next_ticket_; }

}  // namespace ondrel::settings_io
