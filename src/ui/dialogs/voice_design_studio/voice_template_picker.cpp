/*
 * Shows a "Voice Templates" group with a category list and a template list, built from the
 * built-in template table and two services for the user's own categories and templates. The
 * category list always runs placeholder, built-in categories, custom categories, then the "+ Add
 * Category" entry. Picking a category fills the template list the same way: placeholder, built-in
 * names, custom names, then "+ Add Template". Picking a template emits template_applied with its
 * description, and Edit and Delete are enabled only for custom templates. Rebuilds run under
 * signal blockers, and only the final selection by text is let through, so the change handlers run
 * once for the chosen entry.
 */
#include "ui/dialogs/voice_design_studio/voice_template_picker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/voice_templates.h"
#include "services/category_service.h"
#include "services/template_service.h"
#include "ui/dialogs/voice_design_studio/add_category_dialog.h"
#include "ui/dialogs/voice_design_studio/template_form_dialog.h"

namespace ondrel {
namespace {
// Shown in the header label after HTML escaping, so the square brackets and plus signs appear
// literally.
const QString VOCAL_RECIPE_FORMULA = QStringLiteral("[Age/Gender] + [Texture] + [Personality] + [Accent]");
}

// An empty templates_dir gives the category service an empty path instead of a path to
// "/categories.json".
VoiceTemplatePicker::VoiceTemplatePicker(std::function<QString()> current_description, const QString &templates_dir,
                                         QWidget *parent)
    : QGroupBox(QStringLiteral("Voice Templates"), parent),
      current_description_(std::move(current_description)),
      categories_(std::make_unique<CategoryService>(
          templates_dir.isEmpty() ? QString() : templates_dir + QStringLiteral("/categories.json"))),
      templates_(std::make_unique<TemplateService>(templates_dir)) {
  setObjectName(QStringLiteral("template_group"));
  auto *layout = new QVBoxLayout(this);
  auto *formula = new QLabel(
      QStringLiteral("<b>Vocal Recipe:</b> <span style=\"color: #666; font-style: italic;\">%1</span>")
          .arg(VOCAL_RECIPE_FORMULA.toHtmlEscaped()),
      this);
  formula->setObjectName(QStringLiteral("vocal_recipe_formula"));
  formula->setTextFormat(Qt::RichText);
  formula->setWordWrap(true);
  layout->addWidget(formula);

  auto *grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Category:"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Template:"), this), 0, 1);
  category_combo_ = new QComboBox(this);
  category_combo_->setObjectName(QStringLiteral("category_combo"));
  category_combo_->setMinimumWidth(150);
  category_combo_->setAccessibleName(QStringLiteral("Voice Category"));
  category_combo_->setAccessibleDescription(QStringLiteral("Select a voice template category"));
  template_combo_ = new QComboBox(this);
  template_combo_->setObjectName(QStringLiteral("template_combo"));
  template_combo_->setMinimumWidth(200);
  template_combo_->setAccessibleName(QStringLiteral("Voice Template"));
  template_combo_->setAccessibleDescription(QStringLiteral("Select a voice template to populate the description"));
  edit_button_ = new QToolButton(this);
  edit_button_->setObjectName(QStringLiteral("edit_template_button"));
  edit_button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  edit_button_->setFixedSize(28, 28);
  edit_button_->setToolTip(QStringLiteral("Edit Template"));
  edit_button_->setAccessibleName(QStringLiteral("Edit Template"));
  edit_button_->setAccessibleDescription(QStringLiteral("Edit the selected custom template"));
  delete_button_ = new QToolButton(this);
  delete_button_->setObjectName(QStringLiteral("delete_template_button"));
  delete_button_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  delete_button_->setFixedSize(28, 28);
  delete_button_->setToolTip(QStringLiteral("Delete Template"));
  delete_button_->setAccessibleName(QStringLiteral("Delete Template"));
  delete_button_->setAccessibleDescription(QStringLiteral("Delete the selected custom template"));
  edit_button_->setEnabled(false);
  delete_button_->setEnabled(false);
  auto *template_row = new QHBoxLayout;
  template_row->addWidget(template_combo_, 1);
  template_row->addWidget(edit_button_);
  template_row->addWidget(delete_button_);
  grid->addWidget(category_combo_, 1, 0);
  grid->addLayout(template_row, 1, 1);
  layout->addLayout(grid);

  // Both lists are filled before the change signals are connected, so startup fires no handlers
  // and applies no template.
  rebuild_categories();
  reset_template_list();
  connect(category_combo_, &QComboBox::currentIndexChanged, this, &VoiceTemplatePicker::on_category_changed);
  connect(template_combo_, &QComboBox::currentIndexChanged, this, &VoiceTemplatePicker::on_template_changed);
  connect(edit_button_, &QToolButton::clicked, this, &VoiceTemplatePicker::edit_template);
  connect(delete_button_, &QToolButton::clicked, this, &VoiceTemplatePicker::delete_template);
}

VoiceTemplatePicker::~VoiceTemplatePicker() = default;

QString VoiceTemplatePicker::selected_category() const {
  const int index = category_combo_->currentIndex();
  // Index 0 is the placeholder and the add entry is not a real category, so both give an empty
  // string. Callers such as add_template treat an empty result as "no category".
  if (index <= 0 || category_combo_->currentText() == ADD_CATEGORY_OPTION) return {};
  return category_combo_->currentText();
}

QStringList VoiceTemplatePicker::category_template_names(const QString &category) const {
  QStringList names;
  // Built-in names come first, then custom ones, in the order the template list shows them. The
  // same list is passed to the add and edit dialogs as the names already taken.
  if (const TemplateList *builtin = find_category(builtin_voice_templates(), category)) names << template_names(*builtin);
  names << template_names(templates_->get_templates_for_category(category));
  return names;
}

void VoiceTemplatePicker::rebuild_categories(const QString &select) {
  {
    // The blocker keeps clear, addItems and the reset to index 0 from calling on_category_changed
    // with passing indexes.
    QSignalBlocker blocker(category_combo_);
    category_combo_->clear();
    category_combo_->addItem(CATEGORY_PLACEHOLDER);
    category_combo_->addItems(builtin_template_categories());
    category_combo_->addItems(categories_->get_custom_categories());
    category_combo_->addItem(ADD_CATEGORY_OPTION);
    category_combo_->setCurrentIndex(0);
  }
  // Runs outside the blocker, so a match fires on_category_changed and fills that category's
  // templates. If no entry matches, the list stays on the placeholder.
  if (!select.isEmpty()) category_combo_->setCurrentText(select);
}

// Leaves only the placeholder in a disabled list, because there is no category to list templates
// for.
void VoiceTemplatePicker::reset_template_list() {
  QSignalBlocker blocker(template_combo_);
  template_combo_->clear();
  template_combo_->addItem(TEMPLATE_PLACEHOLDER);
  template_combo_->setEnabled(false);
  edit_button_->setEnabled(false);
  delete_button_->setEnabled(false);
}

// Reads the category before clearing, because the template list is rebuilt for whatever category
// is selected now.
void VoiceTemplatePicker::rebuild_templates(const QString &select) {
  const QString category = selected_category();
  {
    QSignalBlocker blocker(template_combo_);
    template_combo_->clear();
    template_combo_->addItem(TEMPLATE_PLACEHOLDER);
    template_combo_->addItems(category_template_names(category));
    template_combo_->addItem(ADD_TEMPLATE_OPTION);
    template_combo_->setEnabled(true);
    template_combo_->setCurrentIndex(0);
  }
  // Disabled here because index 0 is selected under the blocker, so on_template_changed does not
  // run to reset the buttons.
  edit_button_->setEnabled(false);
  delete_button_->setEnabled(false);
  // Outside the blocker, so selecting the named template runs on_template_changed, which applies
  // its description and, for a custom one, re-enables Edit and Delete.
  if (!select.isEmpty()) template_combo_->setCurrentText(select);
}

void VoiceTemplatePicker::on_category_changed(int index) {
  // Index 0 is the placeholder. Index -1 comes from clear, but that call is blocked.
  if (index <= 0) return reset_template_list();
  // The sentinel is moved back to the placeholder without signals, so a cancelled dialog leaves no
  // category selected and the handler is not re-entered.
  if (category_combo_->currentText() == ADD_CATEGORY_OPTION) {
    {
      QSignalBlocker blocker(category_combo_);
      category_combo_->setCurrentIndex(0);
    }
    reset_template_list();
    add_category();
    return;
  }
  rebuild_templates();
}

void VoiceTemplatePicker::add_category() {
  // Built-in and custom names together let the dialog refuse a name that is already used.
  const QStringList existing = builtin_template_categories() + categories_->get_custom_categories();
  const auto name = AddCategoryDialog::get_new_category(this, existing);
  if (!name) return;
  const auto [ok, error] = categories_->add_category(*name, builtin_template_categories());
  if (!ok) {
    QMessageBox::warning(this, QStringLiteral("Cannot Create Category"), error);
    return;
  }
  // Selecting by the trimmed name fires on_category_changed for the new entry, which shows its
  // empty template list with the add entry.
  rebuild_categories(name->trimmed());
}

void VoiceTemplatePicker::on_template_changed(int index) {
  // Both buttons start disabled, so they stay enabled only when a custom template is matched
  // below.
  edit_button_->setEnabled(false);
  delete_button_->setEnabled(false);
  // Covers the placeholder at 0 and the -1 from clearing.
  if (index <= 0) return;
  const QString category = selected_category();
  const QString name = template_combo_->currentText();
  if (name == ADD_TEMPLATE_OPTION) {
    {
      QSignalBlocker blocker(template_combo_);
      // Moves the list back to the placeholder without re-entering this handler, so a cancelled
      // add leaves nothing applied.
      template_combo_->setCurrentIndex(0);
    }
    add_template();
    return;
  }
  // The built-in table is searched first. A name found there is applied with Edit and Delete left
  // off, so a custom template with the same name in that category cannot be reached.
  if (const TemplateList *builtin = find_category(builtin_voice_templates(), category))
    if (const QString *description = find_template(*builtin, name)) {
      Q_EMIT template_applied(*description);
      return;
    }
  // Kept in a local because the description pointer returned by find_template is used while this
  // list is still in scope.
  const TemplateList custom = templates_->get_templates_for_category(category);
  if (const QString *description = find_template(custom, name)) {
    Q_EMIT template_applied(*description);
    edit_button_->setEnabled(true);
    delete_button_->setEnabled(true);
  }
}

void VoiceTemplatePicker::add_template() {
  const QString category = selected_category();
  // No real category is selected (placeholder or add entry), so there is nowhere to store the
  // template.
  if (category.isEmpty()) return;
  // The dialog is pre-filled with the current description when a callback was given; otherwise it
  // gets an empty string. The existing names are passed so a duplicate can be refused.
  const auto [name, description] = AddTemplateDialog::get_new_template(
      this, category, current_description_ ? current_description_() : QString(), category_template_names(category));
  // A cancelled dialog gives no name or no description, and nothing is stored.
  if (!name || !description) return;
  const auto [ok, error] = templates_->add_template(category, *name, *description, builtin_voice_templates());
  if (!ok) {
    QMessageBox::warning(this, QStringLiteral("Cannot Create Template"), error);
    return;
  }
  // Selecting the new name through the rebuild applies its description and enables Edit and
  // Delete.
  rebuild_templates(*name);
}

void VoiceTemplatePicker::edit_template() {
  const QString category = selected_category();
  const QString name = template_combo_->currentText();
  // Checked again here even though the buttons are enabled only for custom templates, so a
  // built-in name or the placeholder text never reaches the service.
  if (!templates_->is_custom_template(category, name, builtin_voice_templates())) return;
  const TemplateList custom = templates_->get_templates_for_category(category);
  const QString *description = find_template(custom, name);
  if (!description) return;
  const auto [new_name, new_description] =
      EditTemplateDialog::edit_template(this, category, name, *description, category_template_names(category));
  if (!new_name || !new_description) return;
  const auto [ok, error] =
      templates_->update_template(category, name, *new_name, *new_description, builtin_voice_templates());
  if (!ok) {
    QMessageBox::warning(this, QStringLiteral("Cannot Update Template"), error);
    return;
  }
  rebuild_templates(*new_name);  // selecting it applies the new description
}

void VoiceTemplatePicker::delete_template() {
  const QString category = selected_category();
  const QString name = template_combo_->currentText();
  // Keeps built-in templates and placeholder text away from the service's remove call.
  if (!templates_->is_custom_template(category, name, builtin_voice_templates())) return;
  // No is the default button, so pressing Enter keeps the template.
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Delete Template"),
      QStringLiteral("Are you sure you want to delete the template '%1'?\n\nThis action cannot be undone.").arg(name),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  const auto [ok, error] = templates_->remove_template(category, name);
  if (!ok) {
    QMessageBox::warning(this, QStringLiteral("Cannot Delete Template"), error);
    return;
  }
  // Rebuilds with no selection, so the list returns to the placeholder with both buttons off. No
  // template_applied is emitted, so the description text is left as it was.
  rebuild_templates();
}

}  // namespace ondrel
