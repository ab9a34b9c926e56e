/*
 * Shows a modal dialog that collects a new category name and refuses blank names and names already
 * taken, ignoring case. The Create button stays disabled until the field holds non-blank text.
 * Pressing it runs try_accept, which either shows an inline error or stores the trimmed name and
 * closes the dialog. get_new_category wraps the whole exchange and returns the name only on
 * acceptance.
 */
#include "ui/dialogs/voice_design_studio/add_category_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

AddCategoryDialog::AddCategoryDialog(const QStringList &existing_names, QWidget *parent)
    : QDialog(parent), existing_names_(existing_names) {
  setWindowTitle(QStringLiteral("Add Category"));
  setModal(true);
  setMinimumWidth(300);
  setMaximumWidth(400);
  auto *layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(16, 16, 16, 16);

  layout->addWidget(new QLabel(QStringLiteral("Enter a name for the new category:"), this));
  name_edit_ = new QLineEdit(this);
  name_edit_->setObjectName(QStringLiteral("category_name_edit"));
  name_edit_->setPlaceholderText(QStringLiteral("e.g., My Custom Voices"));
  // Typed input is cut at MAX_NAME_LENGTH characters.
  name_edit_->setMaxLength(MAX_NAME_LENGTH);
  name_edit_->setAccessibleName(QStringLiteral("Category Name"));
  name_edit_->setAccessibleDescription(QStringLiteral("Enter a name for the new category"));
  layout->addWidget(name_edit_);

  error_label_ = new QLabel(this);
  error_label_->setObjectName(QStringLiteral("error_label"));
  error_label_->setStyleSheet(QStringLiteral("color: red;"));
  error_label_->setWordWrap(true);
  error_label_->hide();
  layout->addWidget(error_label_);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel_button"));
  cancel->setMinimumWidth(80);
  cancel->setAutoDefault(false);
  create_button_ = new QPushButton(QStringLiteral("Create"), this);
  create_button_->setObjectName(QStringLiteral("create_button"));
  create_button_->setMinimumWidth(80);
  // As the default button, Create is pressed by Enter in the field once it is enabled.
  create_button_->setDefault(true);
  create_button_->setEnabled(false);
  buttons->addWidget(cancel);
  buttons->addWidget(create_button_);
  layout->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_button_, &QPushButton::clicked, this, &AddCategoryDialog::try_accept);
  // Any edit hides the previous error and enables Create only for text that is not all whitespace.
  connect(name_edit_, &QLineEdit::textChanged, this, [this](const QString &text) {
    error_label_->hide();
    create_button_->setEnabled(!text.trimmed().isEmpty());
  });
  name_edit_->setFocus();
}

void AddCategoryDialog::show_error(const QString &message) {
  error_label_->setText(message);
  error_label_->show();
  name_edit_->setFocus();
  // Selecting the rejected name lets the user overwrite it simply by typing.
  name_edit_->selectAll();
}

void AddCategoryDialog::try_accept() {
  const QString name = name_edit_->text().trimmed();
  if (name.isEmpty()) return show_error(QStringLiteral("Category name cannot be empty"));
  // The match ignores case, and the error quotes the stored spelling: typing "music" when "Music"
  // exists shows "Category 'Music' already exists".
  for (const QString &existing : existing_names_)
    if (existing.compare(name, Qt::CaseInsensitive) == 0)
      return show_error(QStringLiteral("Category '%1' already exists").arg(existing));
  // The name is set only here, just before accept(), so category_name() stays empty for a
  // cancelled dialog.
  accepted_name_ = name;
  accept();
}

std::optional<QString> AddCategoryDialog::get_new_category(QWidget *parent, const QStringList &existing_names) {
  AddCategoryDialog dialog(existing_names, parent);
  // exec() blocks until the dialog closes; Cancel or closing the window yields nothing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.category_name();
}

}  // namespace ondrel
