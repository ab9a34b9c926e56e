#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

namespace ondrel {

// Template name -> voice description, in display order.
using TemplateList = std::vector<std::pair<QString, QString>>;
// Category name -> its templates, in display order.
using TemplateTable = std::vector<std::pair<QString, TemplateList>>;

// The voice descriptions the studio offers out of the box: three categories
// of four templates each.
const TemplateTable &builtin_voice_templates();
QStringList builtin_template_categories();

// The entry of |key| in an ordered list, or nullptr.
const TemplateList *find_category(const TemplateTable &table, const QString &category);
TemplateList *find_category(TemplateTable &table, const QString &category);
const QString *find_template(const TemplateList &templates, const QString &name);
QStringList template_names(const TemplateList &templates);

// The folder or file name a category or template name is stored under: every
// character but letters, digits (any script), '_', '-' and white space is
// dropped, white-space runs become one '_', and '_' is stripped at both ends.
// "Sci-Fi Heroes" -> "Sci-Fi_Heroes", "Hero #1 (old)" -> "Hero_1_old". A name
// that cleans to nothing ("!!!", "..", an emoji) cannot be stored.
QString clean_storage_name(const QString &name);

}  // namespace ondrel
