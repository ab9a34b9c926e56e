#pragma once

#include <functional>
#include <memory>

#include <QGroupBox>
#include <QString>

class QComboBox;
class QToolButton;

namespace ondrel {

class CategoryService;
class TemplateService;

// The "Voice Templates" group of the Imagine sub-tab: a category list and a
// template list over the built-in table and the user's own stores, with Add,
// Edit and Delete for the user's templates. Choosing a template hands its
// description to the panel.
class VoiceTemplatePicker : public QGroupBox {
  Q_OBJECT

 public:
  static inline const QString ADD_CATEGORY_OPTION = QStringLiteral("+ Add Category");
  static inline const QString ADD_TEMPLATE_OPTION = QStringLiteral("+ Add Template");
  static inline const QString CATEGORY_PLACEHOLDER = QStringLiteral("-- Select Category --");
  static inline const QString TEMPLATE_PLACEHOLDER = QStringLiteral("-- Select Template --");

  // |current_description| gives the description field's text for a new template.
  // |templates_dir| empty: the program's templates folder.
  VoiceTemplatePicker(std::function<QString()> current_description, const QString &templates_dir = {},
                      QWidget *parent = nullptr);
  ~VoiceTemplatePicker() override;

  QComboBox *category_combo() const { return category_combo_; }
  QComboBox *template_combo() const { return template_combo_; }
  QToolButton *edit_button() const { return edit_button_; }
  QToolButton *delete_button() const { return delete_button_; }
  QString selected_category() const;
  QStringList category_template_names(const QString &category) const;

 Q_SIGNALS:
  // The whole description text is to be replaced by |description|.
  void template_applied(const QString &description);

 private:
  void rebuild_categories(const QString &select = {});
  void rebuild_templates(const QString &select = {});
  void on_category_changed(int index);
  void on_template_changed(int index);
  void add_category();
  void add_template();
  void edit_template();
  void delete_template();
  void reset_template_list();

  std::function<QString()> current_description_;
  std::unique_ptr<CategoryService> categories_;
  std::unique_ptr<TemplateService> templates_;
  QComboBox *category_combo_;
  QComboBox *template_combo_;
  QToolButton *edit_button_;
  QToolButton *delete_button_;
};

}  // namespace ondrel
