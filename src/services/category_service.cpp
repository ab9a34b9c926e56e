#include "services/category_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "models/voice_templates.h"
#include "utils/json_file.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

CategoryService::CategoryService(const QString &categories_file)
    : file_path_(categories_file.isEmpty() ? get_categories_file_path() : categories_file),
      logger_(get_logger("CategoryService")) {
  load();
}

void CategoryService::reload() { load(); }

void CategoryService::load() {
  categories_.clear();
  if (!QFile::exists(file_path_)) return;
  QString error;
  const auto data = read_json_file_value(file_path_, &error);
  if (!data) {
    logger_->error("Failed to parse categories.json: {}", error);
    return;
  }
  if (!data->is_object()) return;
  const auto found = data->find("categories");
  if (found == data->end() || !found->is_array()) return;
  for (const auto &entry : *found)
    if (entry.is_string()) categories_ << QString::fromStdString(entry.get<std::string>());
}

bool CategoryService::save(QString *error) const {
  if (!QDir().mkpath(QFileInfo(file_path_).absolutePath())) {
    if (error) *error = QStringLiteral("cannot create the templates folder");
    return false;
  }
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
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
  if (builtin_categories.contains(trimmed, Qt::CaseInsensitive))
    return {false, QStringLiteral("Category '%1' already exists as a built-in category").arg(trimmed)};
  if (categories_.contains(trimmed, Qt::CaseInsensitive))
    return {false, QStringLiteral("Category '%1' already exists").arg(trimmed)};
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
  if (!categories_.contains(name)) return {false, QStringLiteral("Category '%1' not found").arg(name)};
  const QStringList before = categories_;
  categories_.removeAll(name);
  QString error;
  if (!save(&error)) {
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
