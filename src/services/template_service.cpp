/*
 * Keeps the user's custom voice templates in memory as a table from category to template list,
 * mirroring the JSON files on disk. load rebuilds the table from the category folders. add, update
 * and remove check names against both the built-in table and the custom one, then change the file
 * first and the table only after that, so a failed write leaves memory as it was. Unreadable files
 * are set aside; when no copy could be kept, their paths go into blocked_files_ and
 * write_template_file refuses to overwrite them.
 */
#include "services/template_service.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "utils/damaged_file_copy.h"
#include "utils/json_file.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// A null list, meaning the category is absent, never contains anything. |except| is compared
// exactly, so update can skip a template's own entry while a case variant of it still counts.
bool contains_ignoring_case(const TemplateList *templates, const QString &name, const QString &except = {}) {
  if (!templates) return false;
  for (const auto &[existing, description] : *templates)
    if (existing.compare(name, Qt::CaseInsensitive) == 0 && existing != except) return true;
  return false;
}

// False when either path is missing or cannot be compared, because the error code takes the place
// of an exception.
bool same_file(const QString &a, const QString &b) {
  std::error_code error;
  return std::filesystem::equivalent(a.toStdString(), b.toStdString(), error) && !error;
}

}  // namespace

TemplateService::TemplateService(const QString &templates_dir)
    : templates_dir_(templates_dir.isEmpty() ? get_templates_path() : templates_dir),
      logger_(get_logger("TemplateService")) {
  // Loads at once, so the table is ready when construction ends.
  load();
}

void TemplateService::reload() { load(); }

void TemplateService::load() {
  // Clearing both lists first makes a reload drop the entries and blocks of an earlier load. A
  // missing root then leaves the store empty.
  templates_.clear();
  blocked_files_.clear();
  const QDir root(templates_dir_);
  if (!root.exists()) return;
  // Only direct subfolders of the root are read, and only files directly inside them, each list
  // sorted by name. JSON files at the root or deeper down are ignored.
  for (const QFileInfo &folder : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QDir category_dir(folder.absoluteFilePath());
    for (const QFileInfo &file : category_dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
      QString error;
      const auto data = read_json_file_value(file.absoluteFilePath(), &error);
      if (!data || !data->is_object()) {
        const QString why = error.isEmpty() ? QStringLiteral("not a JSON object") : error;
        logger_->warn("Skipping unreadable template {}: {}", file.absoluteFilePath(), why);
        // Kept aside before an added template of the same name replaces it.
        if (set_aside_damaged_file(file.absoluteFilePath(), QStringLiteral("Templates"), why).isEmpty())
          blocked_files_ << QDir::cleanPath(file.absoluteFilePath());
        continue;
      }
      QString name = json_string_member(*data, "name");
      // A missing name falls back to the file's base name. A name that is present but empty stays
      // empty, and the file is skipped below.
      if (!data->contains("name")) name = file.completeBaseName();
      const QString description = json_string_member(*data, "description");
      QString category = json_string_member(*data, "category");
      // The same rule applies to the category; e.g. folder "Sci_Fi" gives "Sci Fi". A category
      // stored in the file wins over the folder name.
      if (!data->contains("category")) category = folder.fileName().replace(QLatin1Char('_'), QLatin1Char(' '));
      // Files lacking any of the three values are skipped without a log line.
      if (name.isEmpty() || description.isEmpty() || category.isEmpty()) continue;
      TemplateList *list = find_category(templates_, category);
      // New categories are appended, so the table keeps the order in which categories were first
      // seen.
      if (!list) list = &templates_.emplace_back(category, TemplateList{}).second;
      list->emplace_back(name, description);
    }
  }
}

TemplateList TemplateService::get_templates_for_category(const QString &category) const {
  const TemplateList *list = find_category(templates_, category);
  // Returns a copy; an unknown category gives an empty list.
  return list ? *list : TemplateList{};
}

QString TemplateService::template_file_path(const QString &category, const QString &name) const {
  // Both parts go through clean_storage_name, so two names that clean alike share one path.
  // file_name_clash guards against that.
  return QDir(templates_dir_).filePath(clean_storage_name(category) + QLatin1Char('/') + clean_storage_name(name) +
                                       QStringLiteral(".json"));
}

QString TemplateService::file_name_clash(const QString &category, const QString &name, const QString &except) const {
  const TemplateList *list = find_category(templates_, category);
  if (!list) return {};
  const QString wanted = clean_storage_name(name);
  // Returns the first such name in list order. |except| is matched exactly.
  for (const auto &[existing, description] : *list)
    if (existing != except && clean_storage_name(existing) == wanted) return existing;
  return {};
}

bool TemplateService::write_template_file(const QString &category, const QString &name, const QString &description,
                                          QString *error) const {
  // ordered_json writes the keys in the order name, description, category.
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["name"] = name.toStdString();
  data["description"] = description.toStdString();
  data["category"] = category.toStdString();
  const QString path = template_file_path(category, name);
  // The path is cleaned the same way load cleaned it, so both spellings of one path compare equal.
  if (blocked_files_.contains(QDir::cleanPath(path))) {
    if (error) *error = QStringLiteral("%1 could not be read and is left as it is").arg(path);
    return false;
  }
  return write_json_file_atomically(path, data, error);
}

StoreResult TemplateService::add_template(const QString &category_in, const QString &name_in,
                                          const QString &description_in, const TemplateTable &builtin) {
  // All three inputs are trimmed, and the trimmed values are what gets stored and written.
  const QString name = name_in.trimmed(), description = description_in.trimmed(), category = category_in.trimmed();
  if (name.isEmpty()) return {false, QStringLiteral("Template name cannot be empty")};
  if (description.isEmpty()) return {false, QStringLiteral("Template description cannot be empty")};
  if (category.isEmpty()) return {false, QStringLiteral("Category cannot be empty")};
  // Names become file and folder names; one made only of punctuation or
  // symbols would have none (and "." or ".." would name the wrong folder).
  if (clean_storage_name(name).isEmpty())
    return {false, QStringLiteral("Template name must contain at least one letter or digit")};
  if (clean_storage_name(category).isEmpty())
    return {false, QStringLiteral("Category name must contain at least one letter or digit")};
  // The duplicate checks run in this order: built-in names, then custom names, both ignoring case,
  // then file-name clashes, which compare cleaned names.
  if (contains_ignoring_case(find_category(builtin, category), name))
    return {false, QStringLiteral("Template '%1' already exists as a built-in template").arg(name)};
  if (contains_ignoring_case(find_category(templates_, category), name))
    return {false, QStringLiteral("Template '%1' already exists in this category").arg(name)};
  // "Hero!" and "Hero?" would share one file and the second would overwrite the first.
  if (const QString clash = file_name_clash(category, name, {}); !clash.isEmpty())
    return {false, QStringLiteral("Template '%1' is too similar to '%2' in this category").arg(name, clash)};

  // The folder is taken from the final file path, so it is the cleaned category name.
  const QString folder = QFileInfo(template_file_path(category, name)).absolutePath();
  if (!QDir().mkpath(folder))
    return {false, QStringLiteral("Failed to create category directory: cannot create %1").arg(folder)};
  QString error;
  if (!write_template_file(category, name, description, &error)) {
    logger_->error("Failed to save template '{}': {}", name, error);
    return {false, QStringLiteral("Failed to save template: %1").arg(error)};
  }
  // The table changes only after the file is written. A new category is appended, as in load.
  TemplateList *list = find_category(templates_, category);
  if (!list) list = &templates_.emplace_back(category, TemplateList{}).second;
  list->emplace_back(name, description);
  logger_->info("Added template '{}' to category '{}'", name, category);
  return {true, {}};
}

StoreResult TemplateService::update_template(const QString &category, const QString &old_name,
                                             const QString &new_name_in, const QString &new_description_in,
                                             const TemplateTable &builtin) {
  // |category| is not trimmed here: it must match a stored category exactly.
  const QString new_name = new_name_in.trimmed(), new_description = new_description_in.trimmed();
  if (new_name.isEmpty()) return {false, QStringLiteral("Template name cannot be empty")};
  if (new_description.isEmpty()) return {false, QStringLiteral("Template description cannot be empty")};
  if (clean_storage_name(new_name).isEmpty())
    return {false, QStringLiteral("Template name must contain at least one letter or digit")};
  TemplateList *list = find_category(templates_, category);
  if (!list) return {false, QStringLiteral("Category '%1' not found").arg(category)};
  if (!find_template(*list, old_name)) return {false, QStringLiteral("Template '%1' not found").arg(old_name)};
  // A rename that only changes case, such as "calm" to "Calm", skips both duplicate checks,
  // because the only match would be the template itself.
  if (new_name.compare(old_name, Qt::CaseInsensitive) != 0) {
    if (contains_ignoring_case(find_category(builtin, category), new_name))
      return {false, QStringLiteral("Template '%1' already exists as a built-in template").arg(new_name)};
    if (contains_ignoring_case(list, new_name, old_name))
      return {false, QStringLiteral("Template '%1' already exists in this category").arg(new_name)};
  }
  // |old_name| is excluded here, so a rename that cleans to the same file name as the old one
  // rewrites that same file.
  if (const QString clash = file_name_clash(category, new_name, old_name); !clash.isEmpty())
    return {false, QStringLiteral("Template '%1' is too similar to '%2' in this category").arg(new_name, clash)};

  const QString old_file = template_file_path(category, old_name);
  const QString new_file = template_file_path(category, new_name);
  QString error;
  if (!QDir().mkpath(QFileInfo(new_file).absolutePath()) ||
      !write_template_file(category, new_name, new_description, &error)) {
    logger_->error("Failed to save template '{}': {}", new_name, error);
    return {false, QStringLiteral("Failed to save template: %1").arg(error)};
  }
  // Only once the new file is in place does the old one go; on a file system
  // that ignores case "Calm.json" and "calm.json" are one file and must stay.
  if (old_file != new_file && QFile::exists(old_file) && !same_file(old_file, new_file)) {
    QFile old(old_file);
    if (!old.remove()) {
      logger_->warn("Could not remove the old template file {}: {}", old_file, old.errorString());
      // Deleting the new file undoes the write, so the template is not left on disk twice; the
      // table has not been changed yet.
      QFile::remove(new_file);
      return {false, QStringLiteral("Failed to remove old template file: %1").arg(old.errorString())};
    }
  }
  // Only the first entry named exactly |old_name| is replaced, and it keeps its place in the list.
  for (auto &entry : *list) {
    if (entry.first == old_name) {
      entry = {new_name, new_description};
      break;
    }
  }
  logger_->info("Updated template '{}' -> '{}' in category '{}'", old_name, new_name, category);
  return {true, {}};
}

StoreResult TemplateService::remove_template(const QString &category, const QString &name) {
  TemplateList *list = find_category(templates_, category);
  if (!list) return {false, QStringLiteral("Category '%1' not found").arg(category)};
  if (!find_template(*list, name))
    return {false, QStringLiteral("Template '%1' not found in category '%2'").arg(name, category)};
  const QString file_path = template_file_path(category, name);
  // A file that is already gone from disk does not stop the entry from being removed from the
  // table.
  if (QFile::exists(file_path)) {
    QFile file(file_path);
    if (!file.remove()) return {false, QStringLiteral("Failed to delete template file: %1").arg(file.errorString())};
  }
  std::erase_if(*list, [&](const auto &entry) { return entry.first == name; });
  // The last template of a category takes the category with it: out of the table, and off the disk
  // when its folder is now empty.
  if (list->empty()) {
    std::erase_if(templates_, [&](const auto &entry) { return entry.first == category; });
    QDir().rmdir(QFileInfo(file_path).absolutePath());  // only when empty
  }
  logger_->info("Removed template '{}' from category '{}'", name, category);
  return {true, {}};
}

bool TemplateService::is_custom_template(const QString &category, const QString &name,
                                         const TemplateTable &builtin) const {
  const TemplateList *custom = find_category(templates_, category);
  const TemplateList *builtins = find_category(builtin, category);
  // True only for a name found among the custom templates and not among the built-ins of the same
  // category.
  return custom && find_template(*custom, name) && !(builtins && find_template(*builtins, name));
}

bool TemplateService::template_exists(const QString &category, const QString &name,
                                      const TemplateTable &builtin) const {
  // Trimmed to match how add_template stores names, and compared ignoring case like add_template's
  // duplicate checks.
  const QString trimmed = name.trimmed();
  return contains_ignoring_case(find_category(builtin, category), trimmed) ||
         contains_ignoring_case(find_category(templates_, category), trimmed);
}

}  // namespace ondrel
