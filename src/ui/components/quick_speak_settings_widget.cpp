/*
 * Settings page for Quick Speak profiles and their phrases, backed by a QuickSpeakService.
 * refresh_entries rebuilds the profile combo and the read-only table from the store; each change
 * goes through a dialog, then a store call, and on success through changed(), which rebuilds the
 * page and emits entries_changed. A store call that returns false gets a warning carrying the
 * store's last_error when there is one; one that throws is logged and shown as a critical message.
 * Table rows carry entry ids, so edits and deletes address entries by id, not by position.
 */
#include "ui/components/quick_speak_settings_widget.h"

#include <optional>
#include <stdexcept>

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "services/quick_speak_service.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("QuickSpeakSettingsWidget");
  return instance;
}

// Role under which each row's label item holds the entry id that selected_id reads back.
constexpr int kIdRole = Qt::UserRole;

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The store's reason for a refusal, on its own paragraph, when it gave one.
QString with_reason(const QString &message, const QuickSpeakService *store) {
  // With no store or an empty error the message is returned unchanged.
  if (!store || store->last_error().isEmpty()) return message;
  return message + QStringLiteral("\n\n") + store->last_error();
}

// Phrases with line breaks are edited in a box that keeps them.
std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &current = {}) {
  bool ok = false;
  // New entries start empty, so they are always asked on one line; only existing text holding a
  // line break gets the multi-line box.
  const bool multi_line = current.contains(QLatin1Char('\n')) || current.contains(QLatin1Char('\r'));
  const QString prompt = QStringLiteral("Enter text to speak:");
  const QString text = multi_line ? QInputDialog::getMultiLineText(parent, title, prompt, current, &ok)
                                  : QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, current, &ok);
  // Cancel gives nullopt, which callers treat as abort, while an accepted empty string is still
  // returned.
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> ask_label(QWidget *parent, const QString &title, const QString &current = {}) {
  bool ok = false;
  const QString label = QInputDialog::getText(parent, title, QStringLiteral("Enter label (optional):"),
                                              QLineEdit::Normal, current, &ok);
  // An empty label is a valid answer; only cancel aborts.
  if (!ok) return std::nullopt;
  return label;
}

bool confirm(QWidget *parent, const QString &title, const QString &question) {
  // No is the default button, so pressing Enter declines.
  return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

QuickSpeakSettingsWidget::QuickSpeakSettingsWidget(QuickSpeakService *store, QWidget *parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("quick_speak_settings"));
  // The widgets must exist before refresh_entries fills them.
  build_ui();
  refresh_entries();
}

void QuickSpeakSettingsWidget::build_ui() {
  auto *layout = new QVBoxLayout(this);

  auto *profile_group = new QGroupBox(QStringLiteral("Quick Speak Profile"), this);
  auto *profile_row = new QHBoxLayout(profile_group);
  auto *profile_label = new QLabel(QStringLiteral("Current Profile:"), profile_group);
  profile_combo_ = new QComboBox(profile_group);
  profile_combo_->setObjectName(QStringLiteral("profile_combo"));
  profile_combo_->setAccessibleName(QStringLiteral("Current Quick Speak profile"));
  profile_label->setBuddy(profile_combo_);
  new_profile_button_ = new QPushButton(QStringLiteral("New Profile"), profile_group);
  new_profile_button_->setObjectName(QStringLiteral("new_profile_button"));
  delete_profile_button_ = new QPushButton(QStringLiteral("Delete Profile"), profile_group);
  delete_profile_button_->setObjectName(QStringLiteral("delete_profile_button"));
  profile_row->addWidget(profile_label);
  profile_row->addWidget(profile_combo_, 1);
  profile_row->addWidget(new_profile_button_);
  profile_row->addWidget(delete_profile_button_);
  layout->addWidget(profile_group);

  auto *entries_group = new QGroupBox(QStringLiteral("Quick Speak Entries"), this);
  auto *entries_layout = new QVBoxLayout(entries_group);
  table_ = new QTableWidget(0, 2, entries_group);
  table_->setObjectName(QStringLiteral("entries_table"));
  table_->setAccessibleName(QStringLiteral("Quick Speak entries"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Label"), QStringLiteral("Text")});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table_->verticalHeader()->setVisible(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Edits happen only through the dialogs, so the cells themselves are read-only.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  entries_layout->addWidget(table_, 1);

  auto *buttons = new QHBoxLayout();
  add_button_ = new QPushButton(QStringLiteral("Add Entry"), entries_group);
  add_button_->setObjectName(QStringLiteral("add_entry_button"));
  edit_button_ = new QPushButton(QStringLiteral("Edit Entry"), entries_group);
  edit_button_->setObjectName(QStringLiteral("edit_entry_button"));
  delete_button_ = new QPushButton(QStringLiteral("Delete Entry"), entries_group);
  delete_button_->setObjectName(QStringLiteral("delete_entry_button"));
  buttons->addWidget(add_button_);
  buttons->addWidget(edit_button_);
  buttons->addWidget(delete_button_);
  buttons->addStretch();
  entries_layout->addLayout(buttons);
  layout->addWidget(entries_group, 1);

  // Fires on a user choice; refresh_entries blocks it while refilling the combo.
  connect(profile_combo_, &QComboBox::currentTextChanged, this, &QuickSpeakSettingsWidget::on_profile_chosen);
  connect(new_profile_button_, &QPushButton::clicked, this, &QuickSpeakSettingsWidget::new_profile);
  connect(delete_profile_button_, &QPushButton::clicked, this, &QuickSpeakSettingsWidget::delete_profile);
  connect(add_button_, &QPushButton::clicked, this, &QuickSpeakSettingsWidget::add_entry);
  connect(edit_button_, &QPushButton::clicked, this, &QuickSpeakSettingsWidget::edit_entry);
  connect(delete_button_, &QPushButton::clicked, this, &QuickSpeakSettingsWidget::delete_entry);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &QuickSpeakSettingsWidget::update_selection_buttons);
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { edit_entry(); });
}

void QuickSpeakSettingsWidget::refresh_entries() {
  try {
    if (!store_) throw std::runtime_error("no phrase store");
    const QStringList profiles = store_->get_profiles();
    const QString current = store_->get_current_profile();
    {
      // Without the blocker, clearing and refilling would emit currentTextChanged and call
      // on_profile_chosen mid-rebuild.
      const QSignalBlocker blocker(profile_combo_);
      profile_combo_->clear();
      profile_combo_->addItems(profiles);
      // indexOf gives -1 when the current profile is not in the list, which leaves the combo with
      // no selection.
      profile_combo_->setCurrentIndex(profiles.indexOf(current));
    }
    // The same two conditions delete_profile checks: not the default profile and not the only one.
    delete_profile_button_->setEnabled(current != QuickSpeakService::DEFAULT_PROFILE && profiles.size() > 1);

    const auto entries = store_->load_entries();
    // Old items are cleared before the row count is set to the new entry count.
    table_->clearContents();
    table_->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
      const auto &entry = entries.at(row);
      // Only the label is trimmed for display; the text is shown as stored.
      auto *label = new QTableWidgetItem(entry.label.trimmed());
      label->setData(kIdRole, entry.id);
      table_->setItem(row, 0, label);
      table_->setItem(row, 1, new QTableWidgetItem(entry.text));
    }
    table_->clearSelection();
    update_selection_buttons();
    // reported_load_problem_ makes each distinct load error pop up once, though refresh runs after
    // every change; a different error is shown again.
    if (!store_->load_error().isEmpty() && store_->load_error() != reported_load_problem_) {
      reported_load_problem_ = store_->load_error();
      // After the page is on screen, not in the middle of building it.
      QTimer::singleShot(0, this, &QuickSpeakSettingsWidget::show_load_problem);
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to load Quick Speak entries: {}", e.what());
    // A thrown error is shown at once, unlike the store's load_error above, which waits for the
    // page to be shown.
    QMessageBox::warning(this, QStringLiteral("Load Error"),
                         QStringLiteral("Failed to load Quick Speak entries: %1").arg(what(e)));
  }
}

void QuickSpeakSettingsWidget::show_load_problem() {
  if (!store_) return;
  QString message = QStringLiteral("Failed to load Quick Speak entries: %1").arg(reported_load_problem_);
  // The kept copy's path is added only when the store reports one.
  const QString kept = store_->kept_copy();
  if (!kept.isEmpty()) message += QStringLiteral("\n\nThe original file was kept as %1").arg(kept);
  QMessageBox::warning(this, QStringLiteral("Load Error"), message);
}

void QuickSpeakSettingsWidget::update_selection_buttons() {
  // Edit and Delete act on the selection, so they are off while nothing is selected.
  const bool selected = !table_->selectionModel()->selectedRows().isEmpty();
  edit_button_->setEnabled(selected);
  delete_button_->setEnabled(selected);
}

QString QuickSpeakSettingsWidget::selected_id() const {
  const auto rows = table_->selectionModel()->selectedRows();
  // An empty id means nothing to act on; edit_entry and delete_entry return early on it.
  if (rows.isEmpty()) return {};
  const auto *item = table_->item(rows.first().row(), 0);
  return item ? item->data(kIdRole).toString() : QString();
}

void QuickSpeakSettingsWidget::changed() {
  // The page is rebuilt before the signal, so anything reacting to entries_changed runs after the
  // table already shows the store's state.
  refresh_entries();
  Q_EMIT entries_changed();
}

// --- phrases -----------------------------------------------------------------------------

void QuickSpeakSettingsWidget::add_entry() {
  const QString title = QStringLiteral("Add Quick Speak Entry");
  const auto text = ask_text(this, title);
  // A blank text stops before the label is asked; the text is stored trimmed.
  if (!text || text->trimmed().isEmpty()) return;
  const auto label = ask_label(this, title);
  // Cancelling the label cancels the whole add, while an empty label is still accepted.
  if (!label) return;
  try {
    store_->add_entry(text->trimmed(), label->trimmed());
    changed();
  } catch (const std::exception &e) {
    logger()->error("Failed to add entry: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Add Error"), QStringLiteral("Failed to add entry: %1").arg(what(e)));
  }
}

void QuickSpeakSettingsWidget::edit_entry() {
  const QString id = selected_id();
  if (id.isEmpty() || !store_) return;
  // The entry is read from the store by id, so the dialogs start from the stored text and label
  // rather than the table's trimmed label.
  const auto entry = store_->get_entry_by_id(id);
  if (!entry) {
    logger()->warn("No Quick Speak entry with id {} to edit", id);
    return;
  }
  const QString title = QStringLiteral("Edit Quick Speak Entry");
  const auto text = ask_text(this, title, entry->text);
  // Unlike add_entry, a blank text is not refused here; update_entry receives it trimmed and
  // decides.
  if (!text) return;
  const auto label = ask_label(this, title, entry->label);
  if (!label) return;
  try {
    if (store_->update_entry(id, text->trimmed(), label->trimmed())) {
      changed();
    } else {
      QMessageBox::warning(this, QStringLiteral("Update Error"),
                           with_reason(QStringLiteral("Failed to update entry"), store_));
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to edit entry: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Edit Error"), QStringLiteral("Failed to edit entry: %1").arg(what(e)));
  }
}

void QuickSpeakSettingsWidget::delete_entry() {
  const QString id = selected_id();
  if (id.isEmpty() || !store_) return;
  const auto entry = store_->get_entry_by_id(id);
  if (!entry) return;
  // The question shows the entry's display text, the same form caption_for uses for menu captions.
  if (!confirm(this, QStringLiteral("Delete Entry"),
               QStringLiteral("Delete Quick Speak entry:\n\n%1?").arg(entry->display_text()))) {
    return;
  }
  try {
    if (store_->delete_entry(id)) {
      changed();
    } else {
      QMessageBox::warning(this, QStringLiteral("Delete Error"),
                           with_reason(QStringLiteral("Failed to delete entry"), store_));
    }
  } catch (const std::exception &e) {
    logger()->error("Failed to delete entry: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Delete Error"),
                          QStringLiteral("Failed to delete entry: %1").arg(what(e)));
  }
}

// --- profiles ----------------------------------------------------------------------------

void QuickSpeakSettingsWidget::on_profile_chosen(const QString &profile_name) {
  // An empty name or the profile already current is ignored, so a combo change that lands on the
  // current profile does nothing.
  if (!store_ || profile_name.isEmpty() || profile_name == store_->get_current_profile()) return;
  try {
    if (store_->switch_profile(profile_name)) {
      changed();
      return;
    }
    // Reached only when switch_profile returned false; this path and the exception path both fall
    // through to reset the combo.
    QMessageBox::warning(this, QStringLiteral("Profile Switch Error"),
                         with_reason(QStringLiteral("Failed to switch to profile: %1").arg(profile_name), store_));
  } catch (const std::exception &e) {
    logger()->error("Error switching profile: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Profile Error"),
                          QStringLiteral("Error switching profile: %1").arg(what(e)));
  }
  // The combo goes back to the profile that is still current.
  const QSignalBlocker blocker(profile_combo_);
  profile_combo_->setCurrentIndex(profile_combo_->findText(store_->get_current_profile()));
}

void QuickSpeakSettingsWidget::new_profile() {
  if (!store_) return;
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("New Quick Speak Profile"),
                                             QStringLiteral("Enter profile name:"), QLineEdit::Normal, {}, &ok)
                           .trimmed();
  // Cancel and a name that is blank after trimming both do nothing.
  if (!ok || name.isEmpty()) return;
  try {
    if (store_->create_profile(name)) {
      // The switch's result is not checked; changed() then shows whichever profile the store
      // reports as current.
      store_->switch_profile(name);
      changed();
    } else {
      QMessageBox::warning(
          this, QStringLiteral("Create Profile Error"),
          with_reason(QStringLiteral("Failed to create profile '%1'. It may already exist.").arg(name), store_));
    }
  } catch (const std::exception &e) {
    logger()->error("Error creating profile: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Profile Error"),
                          QStringLiteral("Error creating profile: %1").arg(what(e)));
  }
}

void QuickSpeakSettingsWidget::delete_profile() {
  if (!store_) return;
  const QString current = store_->get_current_profile();
  // The same two conditions refresh_entries uses to disable the Delete Profile button.
  if (current == QuickSpeakService::DEFAULT_PROFILE) {
    QMessageBox::warning(this, QStringLiteral("Cannot Delete"), QStringLiteral("Cannot delete the default profile."));
    return;
  }
  if (store_->get_profiles().size() <= 1) {
    QMessageBox::warning(this, QStringLiteral("Cannot Delete"), QStringLiteral("Cannot delete the only profile."));
    return;
  }
  if (!confirm(this, QStringLiteral("Delete Profile"),
               QStringLiteral("Are you sure you want to delete profile '%1'?").arg(current))) {
    return;
  }
  try {
    // Switching to the default first means the profile to be deleted is no longer current when
    // delete_profile is called, if the switch succeeds.
    store_->switch_profile(QuickSpeakService::DEFAULT_PROFILE);
    const bool deleted = store_->delete_profile(current);
    // A refresh is needed if the profile is gone or if only the switch worked: when the switch
    // succeeds but the delete fails, the page must show the default profile before the warning
    // appears.
    if (deleted || store_->get_current_profile() != current) changed();
    if (!deleted) {
      QMessageBox::warning(this, QStringLiteral("Delete Error"),
                           with_reason(QStringLiteral("Failed to delete profile: %1").arg(current), store_));
    }
  } catch (const std::exception &e) {
    logger()->error("Error deleting profile: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Profile Error"),
                          QStringLiteral("Error deleting profile: %1").arg(what(e)));
  }
}

}  // namespace ondrel
