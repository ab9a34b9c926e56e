/*
 * Loads and saves the user's custom category list. load reads the file within a size bound and
 * accepts an object whose "categories" is a list of text; on a parse error it keeps whatever names
 * a repaired text gives and sets aside a copy of the damaged file. save refuses to write while
 * that copy could not be made. add_category and remove_category change the list in memory, save
 * it, and put the list back as it was if saving fails.
 */
#include "services/category_service.h"

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "models/voice_templates.h"
#include "services/settings_file_io.h"
#include "utils/bounded_json.h"
#include "utils/damaged_file_copy.h"
#include "utils/json_file.h"
#include "utils/regular_file_reader.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

CategoryService::CategoryService(const QString &categories_file)
    : file_path_(categories_file.isEmpty() ? get_categories_file_path() : categories_file),
      logger_(get_logger("CategoryService")) {
  // Loaded once here; a missing file leaves the list empty.
  load();
}

void CategoryService::reload() { load(); }

namespace {

// The custom names in |data|, or why it is not a categories file.
std::optional<QStringList> categories_in(const nlohmann::ordered_json &data, QString *why) {
  if (!data.is_object()) {
    *why = QStringLiteral("it is not a JSON object");
    return std::nullopt;
  }
  QStringList names;
  const auto found = data.find("categories");
  // A missing key is an empty list, not damage.
  if (found == data.end()) return names;
  if (!found->is_array()) {
    *why = QStringLiteral("\"categories\" is not a list");
    return std::nullopt;
  }
  for (const auto &entry : *found) {
    // One entry that is not text rejects the whole file.
    if (!entry.is_string()) {
      *why = QStringLiteral("a category name is not text");
      return std::nullopt;
    }
    names << QString::fromStdString(entry.get<std::string>());
  }
  return names;
}

}  // namespace

void CategoryService::load() {
  categories_.clear();
  damaged_reason_.clear();
  blocked_ = false;
  const RegularFileRead file = read_regular_file(file_path_, MAX_USER_JSON_BYTES);
  // No file is not damage: the list stays empty and saving stays allowed, so the first save
  // creates the file.
  if (file.status == RegularFileRead::Status::MISSING) return;
  // Starts as the read error, so a failed read reaches the damage path below with that reason.
  QString why = file.error;
  if (file.ok()) {
    try {
      if (const auto names = categories_in(parse_bounded_json(file.bytes), &why)) {
        categories_ = *names;
        return;
      }
    } catch (const std::exception &e) {
      why = QString::fromUtf8(e.what());
      // A stray comma or a cut tail: the names that can be read are kept.
      if (const auto repaired = settings_io::repair_json_text(QString::fromUtf8(file.bytes))) {
        try {
          QString ignored;
          // If the repaired text does not parse either, the list stays empty.
          if (const auto names = categories_in(parse_bounded_json(repaired->toStdString()), &ignored)) categories_ = *names;
        } catch (const std::exception &) {
        }
      }
    }
  }
  logger_->error("Failed to parse categories.json: {}", why);
  damaged_reason_ = why;
  // Nothing is written over the file until a copy of it is kept.
  const QString copy = set_aside_damaged_file(file_path_, QStringLiteral("Templates"), why);
  // Saving is blocked when no copy was kept, and always when the path is not a regular file, so
  // save never writes over it.
  blocked_ = copy.isEmpty() || file.status == RegularFileRead::Status::NOT_REGULAR;
}

bool CategoryService::save(QString *error) const {
  if (blocked_) {
    if (error) *error = QStringLiteral("%1 could not be read (%2) and is left as it is").arg(file_path_, damaged_reason_);
    return false;
  }
  if (!QDir().mkpath(QFileInfo(file_path_).absolutePath())) {
    if (error) *error = QStringLiteral("cannot create the templates folder");
    return false;
  }
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  // Written in list order, which is the order added.
  for (const QString &name : categories_) names.push_back(name.toStdString());
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["categories"] = std::move(names);
  return write_json_file_atomically(file_path_, data, error);
}

StoreResult CategoryService::add_category(const QString &name, const QStringList &builtin_categories) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return {false, QStringLiteral("Category name cannot be empty")};
  // The category becomes a folder name for its templates: one made only of
  // punctuation or symbols would have no folder at all.
  if (clean_storage_name(trimmed).isEmpty())
    return {false, QStringLiteral("Category name must contain at least one letter or digit")};
  // Compared ignoring case, so "work" clashes with a built-in "Work".
  if (builtin_categories.contains(trimmed, Qt::CaseInsensitive))
    return {false, QStringLiteral("Category '%1' already exists as a built-in category").arg(trimmed)};
  if (categories_.contains(trimmed, Qt::CaseInsensitive))
    return {false, QStringLiteral("Category '%1' already exists").arg(trimmed)};
  // Appended before saving because save writes categories_; removeLast undoes it on failure.
  categories_ << trimmed;
  QString error;
  if (!save(&error)) {
    categories_.removeLast();
    logger_->error("Failed to save category '{}': {}", trimmed, error);
    return {false, QStringLiteral("Failed to save category")};
  }
  logger_->info("Added category '{}'", trimmed);
  return {true, {}};
}

StoreResult CategoryService::remove_category(const QString &name) {
  // Unlike the duplicate check in add_category, this matches case exactly, and removeAll drops
  // every equal entry.
  if (!categories_.contains(name)) return {false, QStringLiteral("Category '%1' not found").arg(name)};
  const QStringList before = categories_;
  categories_.removeAll(name);
  QString error;
  if (!save(&error)) {
    // The whole list is restored, including every entry removeAll took.
    categories_ = before;
    logger_->error("Failed to save categories after removing '{}': {}", name, error);
    return {false, QStringLiteral("Failed to save changes")};
  }
  return {true, {}};
}

bool CategoryService::category_exists(const QString &name, const QStringList &builtin_categories) const {
  const QString trimmed = name.trimmed();
  return builtin_categories.contains(trimmed, Qt::CaseInsensitive) || categories_.contains(trimmed, Qt::CaseInsensitive);
}

}  // namespace ondrel
