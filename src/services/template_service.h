#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <spdlog/logger.h>

#include "models/voice_templates.h"
#include "services/category_service.h"

namespace ondrel {

// The user's own voice templates: one JSON file per template under
// "config/templates/<category folder>/<template file>.json", holding "name",
// "description" and "category". A small synchronous store for the GUI thread;
// the built-in table is passed in so custom names cannot shadow it.
class TemplateService {
 public:
  // |templates_dir| empty: the folder of the portable data layout.
  explicit TemplateService(const QString &templates_dir = {});

  TemplateList get_templates_for_category(const QString &category) const;
  TemplateTable get_custom_templates() const { return templates_; }

  StoreResult add_template(const QString &category, const QString &name, const QString &description,
                           const TemplateTable &builtin);
  // Writes the new file before the old one is deleted, so a failure never
  // loses the template.
  StoreResult update_template(const QString &category, const QString &old_name, const QString &new_name,
                              const QString &new_description, const TemplateTable &builtin);
  StoreResult remove_template(const QString &category, const QString &name);

  bool is_custom_template(const QString &category, const QString &name, const TemplateTable &builtin) const;
  // The trimmed name matches a built-in or custom template of the category, ignoring case.
  bool template_exists(const QString &category, const QString &name, const TemplateTable &builtin) const;
  void reload();

  QString template_file_path(const QString &category, const QString &name) const;

 private:
  void load();
  // A custom template of |category| other than |except| whose file name is the
  // same as |name|'s (names that differ only in dropped characters).
  QString file_name_clash(const QString &category, const QString &name, const QString &except) const;
  bool write_template_file(const QString &category, const QString &name, const QString &description,
                           QString *error) const;

  QString templates_dir_;
  TemplateTable templates_;
  QStringList blocked_files_;  // unreadable template files no copy could be kept of: never written over
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ondrel
