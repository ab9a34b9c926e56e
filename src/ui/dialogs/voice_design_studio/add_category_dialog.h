#pragma once

#include <optional>

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ondrel {

// Asks for the name of a new template category and pre-checks it against
// the existing names; the category store checks again when it saves.
class AddCategoryDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int MAX_NAME_LENGTH = 50;

  AddCategoryDialog(const QStringList &existing_names, QWidget *parent = nullptr);

  // Shows the dialog modally: the trimmed name, or nothing when cancelled.
  static std::optional<QString> get_new_category(QWidget *parent, const QStringList &existing_names);

  QString category_name() const { return accepted_name_; }
  QLineEdit *name_edit() const { return name_edit_; }
  QPushButton *create_button() const { return create_button_; }
  QLabel *error_label() const { return error_label_; }

 private:
  void try_accept();
  void show_error(const QString &message);

  QStringList existing_names_;
  QString accepted_name_;
  QLineEdit *name_edit_;
  QLabel *error_label_;
  QPushButton *create_button_;
};

}  // namespace ondrel
