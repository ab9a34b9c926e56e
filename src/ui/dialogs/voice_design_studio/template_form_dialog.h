#pragma once

#include <optional>
#include <utility>

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ondrel {

// (name, description), both trimmed; empty when cancelled.
using TemplateFormResult = std::pair<std::optional<QString>, std::optional<QString>>;

// The form shared by Add Template and Edit Template: the category, a name and
// a description, pre-checked against the category's other template names.
class TemplateFormDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int MAX_NAME_LENGTH = 50;

  QString template_name() const { return accepted_name_; }
  QString template_description() const { return accepted_description_; }
  QLineEdit *name_edit() const { return name_edit_; }
  QPlainTextEdit *description_edit() const { return description_edit_; }
  QPushButton *confirm_button() const { return confirm_button_; }
  QLabel *error_label() const { return error_label_; }

 protected:
  enum class Mode { ADD, EDIT };
  TemplateFormDialog(Mode mode, const QString &category, const QString &name, const QString &description,
                     const QStringList &existing_names, QWidget *parent);

 private:
  void try_accept();
  void show_error(const QString &message);
  void on_edited();

  Mode mode_;
  QStringList existing_names_;
  QString accepted_name_;
  QString accepted_description_;
  QLineEdit *name_edit_;
  QPlainTextEdit *description_edit_;
  QLabel *error_label_;
  QPushButton *confirm_button_;
};

class AddTemplateDialog : public TemplateFormDialog {
  Q_OBJECT

 public:
  AddTemplateDialog(const QString &category, const QString &current_description, const QStringList &existing_names,
                    QWidget *parent = nullptr);
  static TemplateFormResult get_new_template(QWidget *parent, const QString &category,
                                             const QString &current_description, const QStringList &existing_names);
};

class EditTemplateDialog : public TemplateFormDialog {
  Q_OBJECT

 public:
  // |existing_names| may include |name|: it is left out of the clash check.
  EditTemplateDialog(const QString &category, const QString &name, const QString &description,
                     const QStringList &existing_names, QWidget *parent = nullptr);
  static TemplateFormResult edit_template(QWidget *parent, const QString &category, const QString &name,
                                          const QString &description, const QStringList &existing_names);
  // Accepted with a name or description other than those it opened with.
  bool has_changes() const;

 private:
  QString original_name_;
  QString original_description_;
};

}  // namespace ondrel
