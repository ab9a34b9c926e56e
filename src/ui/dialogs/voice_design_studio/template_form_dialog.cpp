/*
 * Builds a modal form showing a fixed category, a name field capped at MAX_NAME_LENGTH characters
 * and a multi-line description, with a hidden error line and Cancel and confirm buttons. Each edit
 * hides the error and, in add mode only, enables the confirm button only while both trimmed fields
 * have text. Confirming trims both fields, refuses an empty one or a name matching any entry of
 * existing_names_ ignoring case, then stores the trimmed values and accepts. The add and edit
 * subclasses only pick the mode and the clash list, and their static helpers run the dialog and
 * return the stored pair, or two nullopts when it is not accepted.
 */
#include "ui/dialogs/voice_design_studio/template_form_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

// Every widget is parented to the dialog or one of its group boxes, so Qt deletes them with it;
// the name and description arrive untrimmed and are shown exactly as given.
TemplateFormDialog::TemplateFormDialog(Mode mode, const QString &category, const QString &name,
                                       const QString &description, const QStringList &existing_names, QWidget *parent)
    : QDialog(parent), mode_(mode), existing_names_(existing_names) {
  const bool adding = mode == Mode::ADD;
  setWindowTitle(adding ? QStringLiteral("Add Template") : QStringLiteral("Edit Template"));
  setModal(true);
  setMinimumSize(400, 300);
  auto *layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(16, 16, 16, 16);

  auto *category_row = new QHBoxLayout;
  auto *category_caption = new QLabel(QStringLiteral("Category:"), this);
  category_caption->setStyleSheet(QStringLiteral("font-weight: bold;"));
  auto *category_display = new QLabel(category, this);
  category_display->setObjectName(QStringLiteral("category_display"));
  category_row->addWidget(category_caption);
  category_row->addWidget(category_display, 1);
  layout->addLayout(category_row);

  auto *name_group = new QGroupBox(QStringLiteral("Template Name"), this);
  auto *name_layout = new QVBoxLayout(name_group);
  name_edit_ = new QLineEdit(name, name_group);
  name_edit_->setObjectName(QStringLiteral("template_name_edit"));
  name_edit_->setPlaceholderText(QStringLiteral("e.g., My Custom Narrator"));
  name_edit_->setMaxLength(MAX_NAME_LENGTH);
  name_edit_->setAccessibleName(QStringLiteral("Template Name"));
  name_edit_->setAccessibleDescription(adding ? QStringLiteral("Enter a name for the new template")
                                              : QStringLiteral("Edit the template name"));
  name_layout->addWidget(name_edit_);
  layout->addWidget(name_group);

  auto *description_group = new QGroupBox(QStringLiteral("Voice Description"), this);
  auto *description_layout = new QVBoxLayout(description_group);
  auto *hint = new QLabel(QStringLiteral("Edit the voice description for this template:"), description_group);
  hint->setStyleSheet(QStringLiteral("color: #666;"));
  description_layout->addWidget(hint);
  description_edit_ = new QPlainTextEdit(description, description_group);
  description_edit_->setObjectName(QStringLiteral("template_description_edit"));
  description_edit_->setPlaceholderText(QStringLiteral("Describe the voice characteristics..."));
  description_edit_->setMinimumHeight(100);
  description_edit_->setAccessibleName(QStringLiteral("Voice Description"));
  description_edit_->setAccessibleDescription(adding
                                                  ? QStringLiteral("Enter or edit the voice description for this template")
                                                  : QStringLiteral("Edit the voice description for this template"));
  description_layout->addWidget(description_edit_);
  layout->addWidget(description_group, 1);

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
  // Cancel must not become the default button when it has focus, so Enter keeps going to the
  // confirm button set as default below.
  cancel->setAutoDefault(false);
  confirm_button_ = new QPushButton(adding ? QStringLiteral("Create") : QStringLiteral("Save"), this);
  confirm_button_->setObjectName(adding ? QStringLiteral("create_button") : QStringLiteral("save_button"));
  confirm_button_->setMinimumWidth(80);
  confirm_button_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm_button_);
  layout->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_button_, &QPushButton::clicked, this, &TemplateFormDialog::try_accept);
  connect(name_edit_, &QLineEdit::textChanged, this, &TemplateFormDialog::on_edited);
  connect(description_edit_, &QPlainTextEdit::textChanged, this, &TemplateFormDialog::on_edited);
  // Run once by hand so an add dialog opening with an empty name starts with Create disabled; in
  // edit mode the button stays enabled and try_accept does all the checking.
  on_edited();
  name_edit_->setFocus();
}

// Any change to either field hides the previous error, since it may no longer apply to the new
// text.
void TemplateFormDialog::on_edited() {
  error_label_->hide();
  if (mode_ == Mode::ADD)
    confirm_button_->setEnabled(!name_edit_->text().trimmed().isEmpty() &&
                                !description_edit_->toPlainText().trimmed().isEmpty());
}

// Focus and selection always go to the name field, even when the message is about the description,
// so the user can retype the name at once.
void TemplateFormDialog::show_error(const QString &message) {
  error_label_->setText(message);
  error_label_->show();
  name_edit_->setFocus();
  name_edit_->selectAll();
}

// Checks run in order (empty name, empty description, then clashes) and only the first failure is
// shown. Example: with existing_names_ holding Narrator, typing '  narrator ' trims to narrator,
// matches ignoring case, and the message quotes the stored spelling Narrator.
void TemplateFormDialog::try_accept() {
  const QString name = name_edit_->text().trimmed();
  const QString description = description_edit_->toPlainText().trimmed();
  if (name.isEmpty()) return show_error(QStringLiteral("Template name cannot be empty"));
  if (description.isEmpty()) return show_error(QStringLiteral("Voice description cannot be empty"));
  for (const QString &existing : existing_names_)
    if (existing.compare(name, Qt::CaseInsensitive) == 0)
      return show_error(QStringLiteral("Template '%1' already exists in this category").arg(existing));
  // These trimmed values are what template_name() and template_description() return; they stay
  // empty unless this line is reached.
  accepted_name_ = name;
  accepted_description_ = description;
  accept();
}

AddTemplateDialog::AddTemplateDialog(const QString &category, const QString &current_description,
                                     const QStringList &existing_names, QWidget *parent)
    : TemplateFormDialog(Mode::ADD, category, {}, current_description, existing_names, parent) {}

// Blocks in exec() until the dialog closes; both halves are set together, or both are nullopt.
TemplateFormResult AddTemplateDialog::get_new_template(QWidget *parent, const QString &category,
                                                       const QString &current_description,
                                                       const QStringList &existing_names) {
  AddTemplateDialog dialog(category, current_description, existing_names, parent);
  if (dialog.exec() != QDialog::Accepted) return {std::nullopt, std::nullopt};
  return {dialog.template_name(), dialog.template_description()};
}

namespace {
// Takes the list by value and removes every entry equal to name ignoring case, so a list holding
// both Narrator and NARRATOR loses both.
QStringList without_name(QStringList names, const QString &name) {
  names.removeIf([&](const QString &other) { return other.compare(name, Qt::CaseInsensitive) == 0; });
  return names;
}
}  // namespace

// The template's own name is taken out of the clash list, so saving it unchanged, or with only its
// case changed, is not refused as a duplicate.
EditTemplateDialog::EditTemplateDialog(const QString &category, const QString &name, const QString &description,
                                       const QStringList &existing_names, QWidget *parent)
    : TemplateFormDialog(Mode::EDIT, category, name, description, without_name(existing_names, name), parent),
      original_name_(name),
      original_description_(description) {}

// result() reads Rejected until the dialog is accepted, so this is false before exec() returns and
// after a cancel.
bool EditTemplateDialog::has_changes() const {
  return result() == QDialog::Accepted &&
         (template_name() != original_name_ || template_description() != original_description_);
}

// Same contract as get_new_template; has_changes() is not consulted, so an accept with nothing
// changed still returns both values.
TemplateFormResult EditTemplateDialog::edit_template(QWidget *parent, const QString &category, const QString &name,
                                                     const QString &description, const QStringList &existing_names) {
  EditTemplateDialog dialog(category, name, description, existing_names, parent);
  if (dialog.exec() != QDialog::Accepted) return {std::nullopt, std::nullopt};
  return {dialog.template_name(), dialog.template_description()};
}

}  // namespace ondrel
