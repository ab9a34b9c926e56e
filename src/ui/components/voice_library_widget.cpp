/*
 * Lists the manager's valid voices, followed by its damaged ones, and keeps a name-to-profile map
 * for the rows that can be chosen. The current selection drives a caption and the Delete button.
 * refresh_voices refills the map and rebuilds the rows only when their text changed. It then picks
 * between the list and the empty-state invitation and puts a selection back while updating_ is
 * set, so no voice_selected is emitted; only a selection the user changes emits it. Deletion asks
 * first, removes the files, emits voice_deleted, refreshes, and then keeps the removed voice out
 * of the list and the map.
 */
#include "ui/components/voice_library_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/voice_file_removal.h"
#include "services/voice_profile_service.h"
#include "ui/components/voice_list_format.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Created on the first call and reused by every later call.
auto logger() {
  static auto instance = get_logger("VoiceLibraryWidget");
  return instance;
}

// Each selectable row stores its voice name under this role; damaged rows store none, so name
// lookups go only to real voices.
constexpr int kNameRole = Qt::UserRole;

}  // namespace

// build_ui must come first, since the two calls after it touch its widgets; the widget starts with
// the design buttons disabled and only the empty state visible.
VoiceLibraryWidget::VoiceLibraryWidget(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("voice_library"));
  build_ui();
  set_tts_available(false);
  show_empty_state(false);
}

void VoiceLibraryWidget::build_ui() {
  auto *layout = new QVBoxLayout(this);

  auto *header = new QHBoxLayout;
  auto *title = new QLabel(QStringLiteral("Voice Library"), this);
  title->setObjectName(QStringLiteral("voice_library_title"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  header->addWidget(title);
  header->addStretch();
  auto *refresh = new QPushButton(QStringLiteral("Refresh"), this);
  refresh->setObjectName(QStringLiteral("voice_library_refresh_button"));
  refresh->setMinimumWidth(80);
  // Without this the button could become the default button of an enclosing dialog and react to
  // Enter.
  refresh->setAutoDefault(false);
  header->addWidget(refresh);
  layout->addLayout(header);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("voice_list"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setMinimumHeight(150);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setUniformItemSizes(true);  // a thousand voices lay out at once
  layout->addWidget(list_);

  action_row_ = new QWidget(this);
  auto *actions = new QHBoxLayout(action_row_);
  actions->setContentsMargins(0, 0, 0, 0);
  caption_ = new QLabel(QStringLiteral("No voice selected"), action_row_);
  caption_->setObjectName(QStringLiteral("voice_selection_caption"));
  caption_->setProperty("class", QStringLiteral("caption"));
  actions->addWidget(caption_, 1);
  delete_button_ = new QPushButton(QStringLiteral("Delete"), action_row_);
  delete_button_->setObjectName(QStringLiteral("voice_delete_button"));
  delete_button_->setMinimumWidth(80);
  delete_button_->setEnabled(false);
  delete_button_->setToolTip(QStringLiteral("Delete selected voice"));
  delete_button_->setAutoDefault(false);
  actions->addWidget(delete_button_);
  layout->addWidget(action_row_);

  empty_state_ = new QWidget(this);
  empty_state_->setObjectName(QStringLiteral("voice_library_empty_state"));
  auto *empty = new QVBoxLayout(empty_state_);
  auto *first = new QLabel(QStringLiteral("Create your first voice"), empty_state_);
  QFont larger = first->font();
  // Point size 11 sets the invitation apart from the caption-styled hint under it.
  larger.setPointSize(11);
  first->setFont(larger);
  first->setAlignment(Qt::AlignCenter);
  empty->addWidget(first);
  auto *hint = new QLabel(QStringLiteral("Create a voice from description or audio sample"), empty_state_);
  hint->setProperty("class", QStringLiteral("caption"));
  hint->setAlignment(Qt::AlignCenter);
  empty->addWidget(hint);
  empty_design_button_ = new QPushButton(QStringLiteral("Design Voice"), empty_state_);
  empty_design_button_->setObjectName(QStringLiteral("empty_design_voice_button"));
  empty_design_button_->setMinimumWidth(150);
  empty_design_button_->setAutoDefault(false);
  empty->addWidget(empty_design_button_, 0, Qt::AlignCenter);
  // Hidden until show_empty_state decides to show it.
  empty_state_->hide();
  layout->addWidget(empty_state_);

  auto *separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  layout->addWidget(separator);

  auto *bottom = new QHBoxLayout;
  bottom->addStretch();
  design_button_ = new QPushButton(QStringLiteral("Design Voice"), this);
  design_button_->setObjectName(QStringLiteral("design_voice_button"));
  design_button_->setMinimumWidth(130);
  design_button_->setAutoDefault(false);
  bottom->addWidget(design_button_);
  layout->addLayout(bottom);

  // The signal is emitted before the rescan, so directly connected receivers run before the rows
  // are rebuilt.
  connect(refresh, &QPushButton::clicked, this, [this] {
    Q_EMIT refresh_requested();
    refresh_voices();
  });
  connect(list_, &QListWidget::itemSelectionChanged, this, &VoiceLibraryWidget::on_selection_changed);
  connect(list_, &QListWidget::customContextMenuRequested, this, &VoiceLibraryWidget::show_context_menu);
  // Acts on the remembered name, which show_selection clears when no real voice is selected.
  connect(delete_button_, &QPushButton::clicked, this, [this] {
    if (!selected_name_.isEmpty()) delete_voice(selected_name_);
  });
  connect(design_button_, &QPushButton::clicked, this, &VoiceLibraryWidget::design_voice_requested);
  connect(empty_design_button_, &QPushButton::clicked, this, &VoiceLibraryWidget::design_voice_requested);
}

// manager_ is a QPointer, so it becomes null if the manager is destroyed, and refresh_voices then
// shows only the empty state.
void VoiceLibraryWidget::set_voice_manager(VoiceProfileManager *manager) {
  manager_ = manager;
  refresh_voices();
}

void VoiceLibraryWidget::set_tts_available(bool available) {
  // Both design buttons, in the bottom row and in the empty state, follow the same availability
  // and tooltip.
  for (auto *button : {design_button_, empty_design_button_}) {
    button->setEnabled(available);
    button->setToolTip(available ? QString() : QStringLiteral("TTS service initializing..."));
  }
}

// Only built-in speakers (or nothing at all): invite the user to make a voice.
void VoiceLibraryWidget::show_empty_state(bool with_list) {
  // The invitation is always shown here; with_list decides whether the list and the caption row
  // stay visible beside it, as they do when only bundled voices exist.
  empty_state_->show();
  list_->setVisible(with_list);
  action_row_->setVisible(with_list);
}

void VoiceLibraryWidget::refresh_voices() {
  if (!manager_) {
    show_empty_state(false);
    return;
  }
  // While set, on_selection_changed ignores the selection signals that clear() and setCurrentRow()
  // raise during the rebuild.
  updating_ = true;
  try {
    // The map is refilled on every refresh, even when the rows are unchanged, so each name maps to
    // the manager's current profile.
    by_name_.clear();
    const auto voices = voices_in_display_order(manager_->get_valid_profiles());
    if (voices.empty()) {
      list_->clear();
      shown_rows_.clear();
      selected_name_.clear();
      show_empty_state(false);
    } else {
      QStringList rows;
      rows.reserve(static_cast<qsizetype>(voices.size()));
      bool only_bundled = true;
      for (const auto &voice : voices) {
        // Each key joins the row text and the tooltip with a newline, so a change in either one
        // forces a rebuild.
        rows << library_item_text(voice) + QLatin1Char('\n') + library_item_tooltip(voice);
        by_name_.emplace(voice.name, voice);
        // Stays true only if every valid voice is bundled; any damaged voice also clears it below.
        only_bundled = only_bundled && voice.is_bundled();
      }
      const auto &damaged = manager_->damaged_voices();
      // Damaged voices go after the valid ones, in the manager's order.
      for (const auto &voice : damaged) rows << damaged_voice_item_text(voice) + QLatin1Char('\n') + damaged_voice_tooltip(voice);
      only_bundled = only_bundled && damaged.empty();
      // An unchanged library keeps its rows: rebuilding a thousand of them is slow.
      if (rows != shown_rows_) {
        // clear() deletes the old items and drops the selection, and the signal that follows is
        // muted by updating_.
        list_->clear();
        for (const auto &voice : voices) {
          auto *item = new QListWidgetItem(library_item_text(voice));
          item->setToolTip(library_item_tooltip(voice));
          item->setData(kNameRole, voice.name);
          list_->addItem(item);
        }
        for (const auto &voice : damaged) {
          auto *item = new QListWidgetItem(damaged_voice_item_text(voice));
          item->setToolTip(damaged_voice_tooltip(voice));
          // With no flags the row is disabled and cannot be selected, so it never becomes the
          // selection and never reaches the map lookups.
          item->setFlags(Qt::NoItemFlags);
          list_->addItem(item);
        }
        shown_rows_ = rows;
      }
      // A library holding only bundled speakers still shows the list, but under the invitation to
      // create a voice.
      if (only_bundled) {
        show_empty_state(true);
      } else {
        empty_state_->hide();
        list_->show();
        action_row_->show();
      }
    }
  } catch (const std::exception &e) {
    // The rows and their keys are dropped, so the next refresh rebuilds from scratch.
    logger()->error("Error refreshing the voice library: {}", e.what());
    list_->clear();
    shown_rows_.clear();
    show_empty_state(false);
  }
  // The selection is put back before "updating" ends, and quietly: a refresh is no choice of
  // the user's, and announcing it would replace the voice picked in the dialog. The voice
  // selected before the refresh, else the active voice, else the first built-in speaker,
  // else the first row.
  if (!by_name_.empty()) {
    // Copied before any select call, because each successful select makes the row current.
    const QString previous = selected_name_;
    const auto active = manager_ ? manager_->get_active_profile() : std::nullopt;
    // Short-circuit order: if the previous voice "A" is gone, select_voice("A") fails and the
    // active voice is tried, then the first bundled speaker.
    if (!(!previous.isEmpty() && select_voice(previous)) && !(active && select_voice(active->name))) {
      select_first_bundled();
    }
  }
  // Cleared before show_selection, which then updates the caption and Delete button directly
  // without emitting voice_selected.
  updating_ = false;
  show_selection();
}

// Linear scan over the rows; -1 when no row carries the name, for example a damaged row.
int VoiceLibraryWidget::row_of(const QString &name) const {
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->data(kNameRole).toString() == name) return row;
  }
  return -1;
}

bool VoiceLibraryWidget::select_voice(const QString &name) {
  const int row = row_of(name);
  if (row < 0) return false;
  // Making the row current also selects it in single-selection mode, which emits voice_selected
  // unless updating_ is set.
  list_->setCurrentRow(row);
  return true;
}

void VoiceLibraryWidget::select_first_bundled() {
  for (int row = 0; row < list_->count(); ++row) {
    // Rows whose name is not in the map, such as damaged ones, are skipped.
    const auto found = by_name_.find(list_->item(row)->data(kNameRole).toString());
    if (found != by_name_.end() && found->second.is_bundled()) {
      list_->setCurrentRow(row);
      return;
    }
  }
  // With no bundled speaker present, the first row is made current instead.
  if (list_->count() > 0) list_->setCurrentRow(0);
}

std::optional<VoiceProfile> VoiceLibraryWidget::get_selected_profile() const {
  // Returns a copy of the mapped profile, or nothing when no real voice is selected.
  const auto found = by_name_.find(selected_name_);
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

void VoiceLibraryWidget::on_selection_changed() {
  if (updating_) return;
  if (const auto profile = show_selection()) Q_EMIT voice_selected(*profile);
}

std::optional<VoiceProfile> VoiceLibraryWidget::show_selection() {
  const auto items = list_->selectedItems();
  // Single selection means at most one item, so only the first is read.
  const auto found = items.isEmpty() ? by_name_.end() : by_name_.find(items.first()->data(kNameRole).toString());
  if (found == by_name_.end()) {
    selected_name_.clear();
    caption_->setText(QStringLiteral("No voice selected"));
    delete_button_->setEnabled(false);
    return std::nullopt;
  }
  const VoiceProfile &profile = found->second;
  selected_name_ = profile.name;
  caption_->setText(
      QStringLiteral("Selected: %1 (%2)").arg(profile.name, voice_type_info(profile.voice_type).display_name));
  // Only designed, cloned and embedding voices belong to the user; every other type keeps Delete
  // disabled.
  const bool deletable = is_user_voice(profile);
  delete_button_->setEnabled(deletable);
  delete_button_->setToolTip(deletable ? QStringLiteral("Delete this voice")
                                       : QStringLiteral("Bundled voices cannot be deleted"));
  return profile;
}

void VoiceLibraryWidget::show_context_menu(const QPoint &pos) {
  auto *item = list_->itemAt(pos);
  if (!item) return;
  const auto found = by_name_.find(item->data(kNameRole).toString());
  if (found == by_name_.end()) return;
  const VoiceProfile profile = found->second;
  QMenu menu(this);
  // The actions capture the name by value, so they stay valid after the menu closes and the map
  // changes.
  menu.addAction(QStringLiteral("Select '%1'").arg(profile.name), this,
                 [this, name = profile.name] { select_voice(name); });
  menu.addSeparator();
  if (is_user_voice(profile)) {
    menu.addAction(QStringLiteral("Delete '%1'").arg(profile.name), this,
                   [this, name = profile.name] { delete_voice(name); });
  } else {
    menu.addAction(QStringLiteral("Delete (bundled voices cannot be deleted)"))->setEnabled(false);
  }
  // exec() blocks until the menu closes; the position is mapped from viewport coordinates to
  // screen coordinates.
  menu.exec(list_->viewport()->mapToGlobal(pos));
}

void VoiceLibraryWidget::delete_voice(const QString &name) {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return;
  // A copy is needed because refresh_voices below clears and refills by_name_, which would leave a
  // reference into it dangling.
  const VoiceProfile profile = found->second;
  if (!is_user_voice(profile)) {
    QMessageBox::warning(this, QStringLiteral("Cannot Delete"), QStringLiteral("Bundled voices cannot be deleted."));
    return;
  }
  // Cancel is the default button, so pressing Enter does not delete anything.
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Delete Voice"),
      QStringLiteral("Delete '%1' from your voice library?\n\nThis cannot be undone.").arg(profile.name),
      QMessageBox::Cancel | QMessageBox::Yes, QMessageBox::Cancel);
  if (answer != QMessageBox::Yes) return;
  try {
    // If removal throws, the map, the list and the signals are left untouched and the error is
    // shown instead.
    remove_voice_files(profile);
    // Taken before refresh_voices, which may change selected_name_.
    const bool was_selected = selected_name_ == profile.name;
    by_name_.erase(profile.name);
    // Emitted before the refresh, so directly connected receivers act before the list is rebuilt.
    Q_EMIT voice_deleted(profile.name);
    refresh_voices();
    // The library still lists the voice until the rescan: keep it out of the selection.
    if (const int row = row_of(profile.name); row >= 0) {
      // takeItem hands over ownership, so the item is deleted here; clearing the keys makes the
      // next refresh rebuild instead of trusting rows that no longer match.
      delete list_->takeItem(row);
      shown_rows_.clear();
    }
    // Erased again because refresh_voices may have put the voice back from the manager's profiles.
    by_name_.erase(profile.name);
    // If the deleted voice was the selection, the first bundled speaker, or else the first row,
    // takes its place.
    if (was_selected) select_first_bundled();
  } catch (const std::exception &e) {
    logger()->error("Failed to delete voice '{}': {}", profile.name, e.what());
    QMessageBox::critical(this, QStringLiteral("Delete Failed"),
                          QStringLiteral("Failed to delete voice: ") + QString::fromUtf8(e.what()));
  }
}

}  // namespace ondrel
