#pragma once

#include <memory>
#include <utility>

#include <QString>
#include <QStringList>
#include <spdlog/logger.h>

namespace ondrel {

// (success, error text for the user)
using StoreResult = std::pair<bool, QString>;

// The user's own template categories, kept in "config/templates/categories.json"
// in the order they were added. A small synchronous store for the GUI thread.
class CategoryService {
 public:
  // |categories_file| empty: the file of the portable data layout.
  explicit CategoryService(const QString &categories_file = {});

  QStringList get_custom_categories() const { return categories_; }
  StoreResult add_category(const QString &name, const QStringList &builtin_categories);
  // Templates of the removed category stay on disk.
  StoreResult remove_category(const QString &name);
  // The trimmed name matches a built-in or custom category, ignoring case.
  bool category_exists(const QString &name, const QStringList &builtin_categories) const;
  void reload();
  QString file_path() const { return file_path_; }
  // Why the file could not be read at the last load; empty when it could.
  QString damaged_reason() const { return damaged_reason_; }

 private:
  void load();
  bool save(QString *error) const;

  QString file_path_;
  QStringList categories_;
  QString damaged_reason_;
  bool blocked_ = false;  // the file could not be read and no copy of it could be kept
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ondrel
