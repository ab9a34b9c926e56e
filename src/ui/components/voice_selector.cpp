/*
 * Builds the voice picker row and keeps its drop-down, count label and transcript button in step
 * with the profile manager. populate_voices asks the manager for the valid profiles, turns each
 * into an entry text through the voice list formatters, and records each text with its profile in
 * by_text_. The choice is then tracked by voice name in selected_name_, not by row, so it survives
 * rebuilds. Changes the code makes to the combo set updating_, so on_text_changed ignores them and
 * only a user's pick emits voice_selected. Refresh and new-transcript requests leave as signals
 * for the owner, while editing a transcript opens the file beside the recording directly.
 */
#include "ui/components/voice_selector.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "services/voice_file_removal.h"
#include "services/voice_profile_service.h"
#include "ui/components/transcript_editor.h"
#include "ui/components/voice_list_format.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

auto logger() {
  static auto instance = get_logger("VoiceSelector");
  return instance;
}

// How long the refresh button stays disabled after a click, in milliseconds.
constexpr int kRefreshPauseMs = 2000;

}  // namespace

// The transcript button starts disabled because nothing is selected yet.
VoiceSelector::VoiceSelector(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("voice_selector"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);

  count_label_ = new QLabel(QStringLiteral("Voices (?):"), this);
  count_label_->setObjectName(QStringLiteral("voice_count_label"));
  row->addWidget(count_label_);

  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("voice_combo"));
  combo_->setMinimumWidth(200);
  combo_->setMaximumWidth(300);
  QFont font = combo_->font();
  font.setPointSize(9);
  combo_->setFont(font);
  combo_->setToolTip(QStringLiteral("Select a voice profile for speech generation"));
  row->addWidget(combo_);
  row->addStretch();

  refresh_button_ = new QPushButton(this);
  refresh_button_->setObjectName(QStringLiteral("voice_refresh_button"));
  refresh_button_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  refresh_button_->setFixedSize(24, 24);
  refresh_button_->setToolTip(QStringLiteral("Refresh voice profiles from directory"));
  // Without auto-default, Enter does not press the refresh button when the row sits in a dialog.
  refresh_button_->setAutoDefault(false);
  row->addWidget(refresh_button_);

  transcript_button_ = new QToolButton(this);
  transcript_button_->setObjectName(QStringLiteral("transcription_button"));
  transcript_button_->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  transcript_button_->setFixedSize(24, 24);
  transcript_button_->setToolTip(QStringLiteral("Transcription options"));
  // InstantPopup opens the menu on any click, since the button has no action of its own.
  transcript_button_->setPopupMode(QToolButton::InstantPopup);
  transcript_menu_ = new QMenu(transcript_button_);
  auto *edit = transcript_menu_->addAction(QStringLiteral("📝 Edit Transcription"));
  edit->setToolTip(QStringLiteral("Edit transcription text for selected voice in Notepad"));
  transcript_menu_->addSeparator();
  auto *generate = transcript_menu_->addAction(QStringLiteral("🎤 Generate New"));
  generate->setToolTip(QStringLiteral("Generate new transcription using Whisper"));
  auto *refresh_status = transcript_menu_->addAction(QStringLiteral("🔄 Refresh Status"));
  refresh_status->setToolTip(QStringLiteral("Refresh transcription status from saved files"));
  transcript_menu_->setToolTipsVisible(true);
  transcript_button_->setMenu(transcript_menu_);
  row->addWidget(transcript_button_);

  connect(combo_, &QComboBox::currentTextChanged, this, &VoiceSelector::on_text_changed);
  connect(refresh_button_, &QPushButton::clicked, this, &VoiceSelector::on_refresh_clicked);
  connect(edit, &QAction::triggered, this, &VoiceSelector::edit_transcription);
  connect(generate, &QAction::triggered, this, &VoiceSelector::request_new_transcription);
  // Refresh Status rebuilds the list from the manager directly rather than asking the owner for a
  // new scan, so the transcription status in the tooltip is read again.
  connect(refresh_status, &QAction::triggered, this, &VoiceSelector::populate_voices);
  update_transcript_button();
}

// manager_ is a QPointer, so it reads as null once the manager is destroyed, and populate_voices
// then only logs a warning.
void VoiceSelector::set_voice_manager(VoiceProfileManager *manager) {
  manager_ = manager;
  populate_voices();
}

void VoiceSelector::populate_voices() {
  if (!manager_) {
    logger()->warn("No voice manager to list voices from");
    return;
  }
  // Every combo change below is made by the code; the flag keeps on_text_changed from treating it
  // as a user pick and emitting voice_selected.
  updating_ = true;
  try {
    // The map is rebuilt even when the visible entries are kept, so the profiles carry the
    // manager's latest data.
    by_text_.clear();
    const auto voices = voices_in_display_order(manager_->get_valid_profiles());
    if (voices.empty()) {
      combo_->clear();
      shown_texts_.clear();
      // The placeholder has no by_text_ entry, so the count reads 0 and set_enabled keeps the
      // drop-down disabled.
      combo_->addItem(QStringLiteral("No voice profiles available"));
      combo_->setEnabled(false);
      selected_name_.clear();
    } else {
      combo_->setEnabled(true);
      QStringList texts;
      texts.reserve(static_cast<qsizetype>(voices.size()));
      for (const auto &voice : voices) {
        const QString text = selector_entry_text(voice);
        texts << text;
        // emplace keeps the first profile when two voices give the same entry text.
        by_text_.emplace(text, voice);
      }
      // An unchanged library keeps its entries: rebuilding a thousand of them is what the
      // user would wait for.
      if (texts != shown_texts_) {
        combo_->clear();
        combo_->addItems(texts);
        shown_texts_ = texts;
      }
      // The voice chosen before the refresh while it still exists (a refresh is no choice of
      // the user's), else the active voice; found by exact name: a voice whose name merely
      // contains another's (Ryan, Big Ryan) must not take its place.
      int index = selected_name_.isEmpty() ? -1 : index_of_voice(selected_name_);
      // The manager is asked for the active profile only when the previous choice was not found.
      const auto active = index < 0 ? manager_->get_active_profile() : std::nullopt;
      if (active) index = index_of_voice(active->name);
      if (index < 0) index = 0;
      combo_->setCurrentIndex(index);
      // Reads the name back from the entry actually shown; at() throws std::out_of_range when the
      // text is not in by_text_, and the catch below handles that.
      selected_name_ = by_text_.at(combo_->itemText(index)).name;
    }
    // This counts distinct entry texts, which equals the voice count unless two voices share a
    // text.
    count_label_->setText(QStringLiteral("Voices (%1):").arg(by_text_.size()));
  } catch (const std::exception &e) {
    logger()->error("Error loading voice profiles: {}", e.what());
    // Resets every piece of state so that no entry, selection or cached text list outlives the
    // failure; the cleared shown_texts_ makes the next successful load rebuild the drop-down.
    combo_->clear();
    shown_texts_.clear();
    by_text_.clear();
    selected_name_.clear();
    combo_->addItem(QStringLiteral("Error loading profiles"));
    combo_->setEnabled(false);
    count_label_->setText(QStringLiteral("Voices (?):"));
  }
  update_transcript_button();
  updating_ = false;
}

// Scans the shown rows and matches the mapped profile's name exactly; rows without a mapping, such
// as the placeholder, never match, and -1 means no row did.
int VoiceSelector::index_of_voice(const QString &name) const {
  for (int i = 0; i < combo_->count(); ++i) {
    const auto found = by_text_.find(combo_->itemText(i));
    if (found != by_text_.end() && found->second.name == name) return i;
  }
  return -1;
}

// updating_ silences on_text_changed, so voice_selected is not emitted for this call.
bool VoiceSelector::set_selected_voice(const QString &name) {
  const int index = index_of_voice(name);
  if (index < 0) return false;
  updating_ = true;
  combo_->setCurrentIndex(index);
  selected_name_ = name;
  updating_ = false;
  update_transcript_button();
  return true;
}

// Searches by_text_ for the remembered name and returns a copy; the result is empty when nothing
// is chosen or the voice was dropped by the last rebuild.
std::optional<VoiceProfile> VoiceSelector::get_selected_profile() const {
  if (selected_name_.isEmpty()) return std::nullopt;
  for (const auto &[text, profile] : by_text_) {
    if (profile.name == selected_name_) return profile;
  }
  return std::nullopt;
}

// The drop-down keeps showing its first row, but with selected_name_ empty, get_selected_profile
// returns nothing and the transcript button is disabled.
void VoiceSelector::clear_selection() {
  updating_ = true;
  if (combo_->count() > 0) combo_->setCurrentIndex(0);
  selected_name_.clear();
  updating_ = false;
  update_transcript_button();
}

// The drop-down is enabled only when it lists voices, so a placeholder or error entry stays
// unselectable even when the row is enabled.
void VoiceSelector::set_enabled(bool enabled) {
  combo_->setEnabled(enabled && !by_text_.empty());
  refresh_button_->setEnabled(enabled);
}

void VoiceSelector::on_text_changed(const QString &text) {
  // Skips changes made by populate_voices, set_selected_voice and clear_selection.
  if (updating_) return;
  if (text.startsWith(QLatin1String("Select a voice")) || text.startsWith(QLatin1String("No voice")) ||
      text.startsWith(QLatin1String("Error"))) {
    selected_name_.clear();
  } else if (const auto found = by_text_.find(text); found != by_text_.end()) {
    selected_name_ = found->second.name;
    Q_EMIT voice_selected(selected_name_);
  } else {
    logger()->warn("Unknown voice entry selected: {}", text);
    selected_name_.clear();
  }
  update_transcript_button();
}

void VoiceSelector::on_refresh_clicked() {
  // Scans are not free: one request per two seconds.
  refresh_button_->setEnabled(false);
  Q_EMIT refresh_requested();
  // The timer is tied to this widget, and the QPointer also skips the re-enable if the button is
  // deleted first.
  QPointer<QPushButton> button(refresh_button_);
  QTimer::singleShot(kRefreshPauseMs, this, [button] {
    if (button) button->setEnabled(true);
  });
}

// The menu is enabled only while the selected name still resolves to a profile, and its tooltip
// then gives that voice's transcription status.
void VoiceSelector::update_transcript_button() {
  const auto profile = get_selected_profile();
  transcript_button_->setEnabled(profile.has_value());
  transcript_button_->setToolTip(profile ? transcription_tooltip(*profile)
                                         : QStringLiteral("Select a voice to manage transcription"));
}

void VoiceSelector::edit_transcription() {
  const auto profile = get_selected_profile();
  if (!profile) return;
  // A voice without a recording file has no transcript beside it, so the action only logs.
  if (is_virtual_voice_path(profile->file_path)) {
    logger()->warn("Voice '{}' has no recording, so it has no transcript to edit", profile->name);
    return;
  }
  QString error;
  // The transcript path is derived from the recording's path, and a failure to open it is logged
  // with its reason.
  if (!open_transcript_for_editing(transcript_path_for_recording(profile->file_path), &error)) {
    logger()->error("Could not open the transcript of '{}': {}", profile->name, error);
  }
}

void VoiceSelector::request_new_transcription() {
  // The signal only names the voice; making the transcript is up to whoever handles it.
  if (!selected_name_.isEmpty()) Q_EMIT transcription_edit_requested(selected_name_);
}

}  // namespace ondrel
