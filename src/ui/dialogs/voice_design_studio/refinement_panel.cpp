/*
 * Builds and runs the Refinement tab: a scrolling list with one EmotionSampleRow per chosen
 * emotion, a tier box, an extraction progress row, a preview group that starts hidden, and a save
 * group. The panel does not extract or save anything itself. It emits extraction_requested and
 * save_requested, and its owner then reports back through set_extracting, set_extraction_progress,
 * the per-emotion setters, finish_extraction, and the preview and save setters. Each of these
 * recomputes the extract and save buttons from extracting_, saving_ and saved_name_unchanged_. A
 * single QMediaPlayer serves both row playback and the preview button; playing_emotion_ and
 * preview_playing_ record which one holds it, and on_player_stopped resets both.
 */
#include "ui/dialogs/voice_design_studio/refinement_panel.h"

#include <QAudioOutput>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "models/emotion_preset.h"
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

// The logger is created once, on the first call, and reused after that.
auto logger() {
  static auto instance = get_logger("RefinementPanel");
  return instance;
}

// Any tier other than "quality" gets the small label, including an empty or unknown string.
QString tier_display(const QString &tier) {
  return tier == QLatin1String("quality") ? QStringLiteral("1.7B Quality") : QStringLiteral("0.6B Small");
}

// Kept as a shared constant so on_player_stopped puts back exactly the text the constructor set.
const QString PLAY_PREVIEW = QStringLiteral("▶ Play Preview");

}  // namespace

RefinementPanel::RefinementPanel(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("refinement_panel"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(6);
  auto *intro = new QLabel(QStringLiteral("Review selected samples and extract embeddings to create your voice."), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto *samples_group = new QGroupBox(QStringLiteral("Selected Emotion Samples"), this);
  auto *samples_layout = new QVBoxLayout(samples_group);
  auto *scroll = new QScrollArea(samples_group);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(150);
  scroll->setMaximumHeight(250);
  auto *rows_holder = new QWidget(scroll);
  // The layout always holds the placeholder at index 0 and a stretch at the end; set_samples
  // inserts rows at 1 + position so they land between the two.
  rows_layout_ = new QVBoxLayout(rows_holder);
  rows_layout_->setSpacing(2);
  placeholder_ = new QLabel(QStringLiteral("No samples selected. Go back to Emotions tab."), rows_holder);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setStyleSheet(QStringLiteral("color: #888; font-style: italic;"));
  rows_layout_->addWidget(placeholder_);
  rows_layout_->addStretch();
  scroll->setWidget(rows_holder);
  // setWidget() paints the holder with the light base colour, which hid the
  // rows' labels under a dark theme: let the panel's own colours show.
  rows_holder->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  samples_layout->addWidget(scroll);
  layout->addWidget(samples_group);

  layout->addWidget(build_tier_box());

  auto *extract_row = new QHBoxLayout;
  progress_bar_ = new QProgressBar(this);
  // A range of 0–100 matches the percentage worked out in set_extraction_progress.
  progress_bar_->setRange(0, 100);
  progress_bar_->setMinimumWidth(200);
  progress_bar_->hide();
  extraction_status_ = new QLabel(this);
  extraction_status_->setObjectName(QStringLiteral("extraction_status"));
  extraction_status_->setWordWrap(true);
  extract_button_ = new QPushButton(QStringLiteral("Extract All Embeddings"), this);
  extract_button_->setObjectName(QStringLiteral("extract_all_button"));
  extract_button_->setMinimumWidth(180);
  // The button stays disabled until set_samples adds a neutral row and update_extract_button
  // enables it.
  extract_button_->setEnabled(false);
  extract_button_->setAccessibleName(QStringLiteral("Extract All Embeddings"));
  extract_button_->setAccessibleDescription(QStringLiteral("Extract voice embeddings for all selected emotion samples"));
  extract_button_->setAutoDefault(false);
  extract_row->addWidget(progress_bar_);
  extract_row->addWidget(extraction_status_, 1);
  extract_row->addWidget(extract_button_);
  layout->addLayout(extract_row);

  preview_group_ = new QGroupBox(QStringLiteral("Voice Preview"), this);
  auto *preview_layout = new QVBoxLayout(preview_group_);
  auto *preview_note =
      new QLabel(QStringLiteral("Preview generated using Neutral embedding. Listen to verify the voice quality."),
                 preview_group_);
  preview_note->setStyleSheet(QStringLiteral("color: #666;"));
  preview_note->setWordWrap(true);
  preview_layout->addWidget(preview_note);
  auto *preview_row = new QHBoxLayout;
  preview_progress_ = new QProgressBar(preview_group_);
  // A range of (0, 0) makes the bar an indeterminate busy indicator rather than a percentage.
  preview_progress_->setRange(0, 0);
  preview_progress_->setMaximumSize(150, 16);
  preview_progress_->setTextVisible(false);
  preview_progress_->hide();
  play_preview_button_ = new QPushButton(PLAY_PREVIEW, preview_group_);
  play_preview_button_->setObjectName(QStringLiteral("play_preview_button"));
  play_preview_button_->setMinimumWidth(120);
  play_preview_button_->setEnabled(false);
  play_preview_button_->setAccessibleName(QStringLiteral("Play Preview"));
  play_preview_button_->setAccessibleDescription(
      QStringLiteral("Play a preview of the voice using the neutral embedding"));
  play_preview_button_->setAutoDefault(false);
  preview_status_ = new QLabel(preview_group_);
  preview_status_->setObjectName(QStringLiteral("preview_status"));
  preview_row->addWidget(preview_progress_);
  preview_row->addWidget(play_preview_button_);
  preview_row->addWidget(preview_status_, 1);
  preview_layout->addLayout(preview_row);
  // The group stays hidden until finish_extraction, set_preview_generating(true) or
  // set_preview_audio shows it.
  preview_group_->hide();
  layout->addWidget(preview_group_);

  auto *line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  auto *save_group = new QGroupBox(QStringLiteral("Save Voice"), this);
  auto *save_layout = new QVBoxLayout(save_group);
  auto *name_row = new QHBoxLayout;
  name_row->addWidget(new QLabel(QStringLiteral("Voice Name:"), save_group));
  name_edit_ = new QLineEdit(save_group);
  name_edit_->setObjectName(QStringLiteral("voice_name_edit"));
  name_edit_->setPlaceholderText(QStringLiteral("Enter a name for your voice"));
  name_edit_->setMinimumWidth(200);
  name_edit_->setAccessibleName(QStringLiteral("Voice Name"));
  name_edit_->setAccessibleDescription(QStringLiteral("Enter a name to save your voice to the library"));
  name_row->addWidget(name_edit_, 1);
  save_layout->addLayout(name_row);
  auto *button_row = new QHBoxLayout;
  back_button_ = new QPushButton(QStringLiteral("← Back to Emotions"), save_group);
  back_button_->setMinimumWidth(150);
  back_button_->setAccessibleName(QStringLiteral("Back to Emotions"));
  back_button_->setAccessibleDescription(QStringLiteral("Return to the Emotions tab to modify selections"));
  back_button_->setAutoDefault(false);
  save_status_ = new QLabel(save_group);
  save_status_->setObjectName(QStringLiteral("save_status"));
  save_status_->setWordWrap(true);
  save_button_ = new QPushButton(QStringLiteral("Save to Library"), save_group);
  save_button_->setObjectName(QStringLiteral("save_to_library_button"));
  save_button_->setMinimumWidth(140);
  save_button_->setEnabled(false);
  save_button_->setAccessibleName(QStringLiteral("Save to Library"));
  save_button_->setAccessibleDescription(QStringLiteral("Save the voice with all extracted embeddings to your library"));
  save_button_->setAutoDefault(false);
  button_row->addWidget(back_button_);
  button_row->addStretch();
  button_row->addWidget(save_status_, 1);
  button_row->addWidget(save_button_);
  save_layout->addLayout(button_row);
  layout->addWidget(save_group);
  layout->addStretch();

  player_ = new QMediaPlayer(this);
  audio_output_ = new QAudioOutput(this);
  player_->setAudioOutput(audio_output_);
  // Only the Stopped state resets the buttons and row; reaching the end of a file or calling
  // stop() both land here.
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    if (state == QMediaPlayer::StoppedState) on_player_stopped();
  });
  // After a playback error the panel reports it and resets the playing state, so the buttons do
  // not stay in "Stop" mode.
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &error_string) {
    logger()->error("Media player error: {}", error_string);
    style_label(preview_status_, QStringLiteral("Playback error: %1").arg(error_string), QStringLiteral("red"));
    on_player_stopped();
  });

  connect(extract_button_, &QPushButton::clicked, this, &RefinementPanel::extraction_requested);
  connect(back_button_, &QPushButton::clicked, this, &RefinementPanel::back_requested);
  connect(play_preview_button_, &QPushButton::clicked, this, &RefinementPanel::toggle_preview);
  // textEdited fires only when the user types, not on setText, so only a user edit clears the
  // "already saved under this name" lock that set_save_complete sets.
  connect(name_edit_, &QLineEdit::textEdited, this, [this] {
    saved_name_unchanged_ = false;
    update_save_button();
  });
  // textChanged also covers set_voice_name and clear, so the save button follows every change to
  // the name.
  connect(name_edit_, &QLineEdit::textChanged, this, &RefinementPanel::update_save_button);
  // Sends only the rows that finished extraction, in preset order, with the trimmed name.
  connect(save_button_, &QPushButton::clicked, this, [this] {
    QStringList complete;
    for (const QString &emotion : get_sample_emotions())
      if (rows_.at(emotion)->is_complete()) complete << emotion;
    Q_EMIT save_requested(get_voice_name(), complete);
  });
  // Starts on the quality tier until the owner calls set_current_tier; this needs the labels that
  // build_tier_box created.
  set_current_tier(QStringLiteral("quality"));
}

// Disconnecting first means the stop below does not call on_player_stopped through the signal
// while the widget is being torn down.
RefinementPanel::~RefinementPanel() {
  player_->disconnect(this);
  player_->stop();
}

// Sets current_tier_label_ and dual_tier_check_, which set_current_tier and is_dual_tier_enabled
// rely on, so it must run before them.
QWidget *RefinementPanel::build_tier_box() {
  auto *box = new QFrame(this);
  box->setObjectName(QStringLiteral("multi_tier_box"));
  box->setFrameShape(QFrame::Box);
  box->setFrameShadow(QFrame::Raised);
  box->setLineWidth(2);
  auto *layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  auto *header = new QHBoxLayout;
  auto *gear = new QLabel(QStringLiteral("⚙"), box);
  gear->setStyleSheet(QStringLiteral("font-size: 14px;"));
  auto *title = new QLabel(QStringLiteral("Multi-Tier Compatibility"), box);
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  current_tier_label_ = new QLabel(box);
  current_tier_label_->setObjectName(QStringLiteral("current_tier_label"));
  current_tier_label_->setStyleSheet(QStringLiteral("font-size: 11px; font-style: italic;"));
  header->addWidget(gear);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(current_tier_label_);
  layout->addLayout(header);
  dual_tier_check_ = new QCheckBox(QStringLiteral("Extract for BOTH model tiers (Quality + Small)"), box);
  dual_tier_check_->setObjectName(QStringLiteral("dual_tier_check"));
  dual_tier_check_->setAccessibleName(QStringLiteral("Extract for both model tiers"));
  dual_tier_check_->setAccessibleDescription(
      QStringLiteral("When checked, extracts embeddings for both 1.7B Quality and 0.6B Small models"));
  layout->addWidget(dual_tier_check_);
  auto *note = new QLabel(QStringLiteral("✔ Recommended for maximum voice compatibility"), box);
  note->setStyleSheet(QStringLiteral("font-size: 10px; margin-left: 20px;"));
  layout->addWidget(note);
  return box;
}

// An empty colour clears the style sheet, so the label goes back to the panel's default colour.
void RefinementPanel::style_label(QLabel *label, const QString &text, const QString &color) {
  label->setText(text);
  label->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color));
}

// Stopping the player first lets on_player_stopped still find the playing row and clear its state
// before the rows are deleted.
void RefinementPanel::remove_rows() {
  stop_player();
  for (auto &[emotion, row] : rows_) {
    rows_layout_->removeWidget(row);
    delete row;
  }
  rows_.clear();
}

// Returns the panel to its freshly built state; the empty name and the missing neutral row leave
// both action buttons disabled.
void RefinementPanel::clear() {
  remove_rows();
  placeholder_->show();
  extracting_ = false;
  saving_ = false;
  saved_name_unchanged_ = false;
  preview_path_.clear();
  voice_description_.clear();
  progress_bar_->setValue(0);
  progress_bar_->hide();
  style_label(extraction_status_, QString(), QString());
  preview_group_->hide();
  preview_progress_->hide();
  play_preview_button_->setEnabled(false);
  style_label(preview_status_, QString(), QString());
  name_edit_->clear();
  name_edit_->setEnabled(true);
  back_button_->setEnabled(true);
  style_label(save_status_, QString(), QString());
  update_extract_button();
  update_save_button();
}

// Rows are built in EmotionPreset::all() order, whatever the map's order is, and ids with no
// preset are skipped. Only the audio path (pair.first) goes to each row.
void RefinementPanel::set_samples(const SampleMap &samples) {
  remove_rows();
  placeholder_->setVisible(samples.empty());
  int position = 0;
  for (const EmotionPreset &preset : EmotionPreset::all()) {
    const auto found = samples.find(preset.id);
    if (found == samples.end()) continue;
    auto *row = new EmotionSampleRow(preset, found->second.first, this);
    rows_[preset.id] = row;
    // Example: with two matching presets, the first goes to layout index 1 and the second to index
    // 2, just after the placeholder.
    rows_layout_->insertWidget(1 + position++, row);
    connect(row, &EmotionSampleRow::play_requested, this, &RefinementPanel::play_row);
    connect(row, &EmotionSampleRow::stop_requested, this, [this] { stop_player(); });
  }
  update_extract_button();
  update_save_button();
}

void RefinementPanel::set_voice_name(const QString &text) { name_edit_->setText(text); }
// Trimming means a name made only of spaces counts as empty and keeps saving disabled.
QString RefinementPanel::get_voice_name() const { return name_edit_->text().trimmed(); }

void RefinementPanel::set_current_tier(const QString &tier) {
  // Any tier that is not "quality" has quality as its other tier in the tooltip.
  const QString other = tier == QLatin1String("quality") ? QStringLiteral("small") : QStringLiteral("quality");
  current_tier_label_->setText(QStringLiteral("Current: %1").arg(tier_display(tier)));
  dual_tier_check_->setToolTip(QStringLiteral("Extract embeddings for both model tiers.\nCurrent tier: %1\nOther tier: "
                                              "%2\n\nThis ensures voice compatibility when switching between model "
                                              "sizes.")
                                   .arg(tier_display(tier), tier_display(other)));
}

bool RefinementPanel::is_dual_tier_enabled() const { return dual_tier_check_->isChecked(); }

// Gives the rows' emotions in preset order, not in the map's key order.
QStringList RefinementPanel::get_sample_emotions() const {
  QStringList emotions;
  for (const EmotionPreset &preset : EmotionPreset::all())
    if (rows_.count(preset.id)) emotions << preset.id;
  return emotions;
}

// Emotions whose row has an empty audio path are left out.
std::map<QString, QString> RefinementPanel::get_audio_paths() const {
  std::map<QString, QString> paths;
  for (const auto &[emotion, row] : rows_)
    if (!row->audio_path().isEmpty()) paths[emotion] = row->audio_path();
  return paths;
}

// Only rows that finished extraction and hold a non-empty embedding path are listed.
std::map<QString, QString> RefinementPanel::get_embedding_paths() const {
  std::map<QString, QString> paths;
  for (const auto &[emotion, row] : rows_)
    if (row->is_complete() && !row->embedding_path().isEmpty()) paths[emotion] = row->embedding_path();
  return paths;
}

EmotionSampleRow *RefinementPanel::get_row(const QString &emotion) const {
  const auto found = rows_.find(emotion);
  return found == rows_.end() ? nullptr : found->second;
}

void RefinementPanel::update_extract_button() {
  // Extraction needs a neutral row and no extraction already running.
  extract_button_->setEnabled(!rows_.empty() && rows_.count(QStringLiteral("neutral")) && !extracting_);
}

void RefinementPanel::update_save_button() {
  const EmotionSampleRow *neutral = get_row(QStringLiteral("neutral"));
  // Saving needs a non-empty trimmed name and a finished neutral row, with no save or extraction
  // in progress, and a name the user has edited since the last successful save.
  save_button_->setEnabled(!get_voice_name().isEmpty() && neutral && neutral->is_complete() && !saving_ &&
                           !extracting_ && !saved_name_unchanged_);
}

// Turning on disables both buttons directly; turning off recomputes them from the current state.
void RefinementPanel::set_extracting(bool on, const QString &message) {
  extracting_ = on;
  progress_bar_->setVisible(on);
  if (on) {
    progress_bar_->setValue(0);
    extract_button_->setEnabled(false);
    save_button_->setEnabled(false);
    style_label(extraction_status_, message, QStringLiteral("blue"));
  } else {
    update_extract_button();
    update_save_button();
  }
}

void RefinementPanel::set_extraction_progress(int current, int total, const QString &label) {
  // Example: current 2 and total 5 gives 2*100/5 = 40. Integer division truncates, and a total of
  // 0 shows 0 instead of dividing.
  progress_bar_->setValue(total > 0 ? current * 100 / total : 0);
  if (label.isEmpty()) return;
  // The label is an emotion id; an id with no preset is shown as it is.
  const auto preset = EmotionPreset::from_id(label);
  const QString name = preset ? preset->display_name : label;
  style_label(extraction_status_, QStringLiteral("Extracting %1 (%2/%3)...").arg(name).arg(current).arg(total),
              QStringLiteral("blue"));
}

void RefinementPanel::set_emotion_extracting(const QString &emotion) {
  if (EmotionSampleRow *row = get_row(emotion)) row->set_extracting();
}

void RefinementPanel::set_emotion_complete(const QString &emotion, const QString &embedding_path, const QString &note) {
  if (EmotionSampleRow *row = get_row(emotion)) row->set_complete(embedding_path, note);
  // Recomputed because a finished neutral row is what allows saving, although it stays disabled
  // while extracting_ is true.
  update_save_button();
}

void RefinementPanel::set_emotion_error(const QString &emotion, const QString &message) {
  if (EmotionSampleRow *row = get_row(emotion)) row->set_error(message);
}

// The preview group is shown after any finished batch, whether or not every row succeeded.
void RefinementPanel::finish_extraction(const QString &problems) {
  extracting_ = false;
  progress_bar_->hide();
  update_extract_button();
  update_save_button();
  preview_group_->show();
  // An empty row set never counts as all complete, so it falls through to the warning text.
  const bool all_complete = !rows_.empty() && std::all_of(rows_.begin(), rows_.end(), [](const auto &entry) {
    return entry.second->is_complete();
  });
  // Non-empty problems text always wins over the success message, even when every row is complete.
  if (all_complete && problems.isEmpty())
    style_label(extraction_status_, QStringLiteral("All embeddings extracted successfully."), QStringLiteral("green"));
  else
    style_label(extraction_status_,
                problems.isEmpty() ? QStringLiteral("Some embeddings could not be extracted.")
                                   : QStringLiteral("Not extracted: %1").arg(problems),
                QStringLiteral("#cc6600"));
}

// Only the extract button is recomputed here, and the preview group keeps whatever visibility it
// had.
void RefinementPanel::set_extraction_error(const QString &message) {
  extracting_ = false;
  progress_bar_->hide();
  style_label(extraction_status_, QStringLiteral("Error: %1").arg(message), QStringLiteral("red"));
  update_extract_button();
}

// Turning off only hides the spinner; the button and status stay as they were until
// set_preview_audio or set_preview_failed sets them.
void RefinementPanel::set_preview_generating(bool on) {
  preview_progress_->setVisible(on);
  if (!on) return;
  preview_group_->show();
  play_preview_button_->setEnabled(false);
  style_label(preview_status_, QStringLiteral("Generating preview..."), QStringLiteral("blue"));
}

void RefinementPanel::set_preview_audio(const QString &path) {
  preview_path_ = path;
  preview_group_->show();
  preview_progress_->hide();
  play_preview_button_->setEnabled(true);
  style_label(preview_status_, QStringLiteral("Preview ready."), QStringLiteral("green"));
}

void RefinementPanel::set_preview_failed(const QString &message) {
  // The play button stays disabled, so an earlier preview path cannot be played after a failure.
  set_preview_generating(false);
  style_label(preview_status_, message, QStringLiteral("red"));
}

// on_player_stopped is called directly as well, because stop() on a player that is already stopped
// emits no state change.
void RefinementPanel::stop_player() {
  if (player_->playbackState() != QMediaPlayer::StoppedState) player_->stop();
  on_player_stopped();
}

void RefinementPanel::on_player_stopped() {
  preview_playing_ = false;
  play_preview_button_->setText(PLAY_PREVIEW);
  if (playing_emotion_) {
    if (EmotionSampleRow *row = get_row(*playing_emotion_)) row->set_playing(false);
    playing_emotion_.reset();
  }
}

// Any current playback is stopped first. A missing row or a missing file leaves nothing playing.
void RefinementPanel::play_row(const QString &emotion) {
  stop_player();
  EmotionSampleRow *row = get_row(emotion);
  if (!row || !QFileInfo(row->audio_path()).isFile()) return;
  playing_emotion_ = emotion;
  row->set_playing(true);
  player_->setSource(QUrl::fromLocalFile(row->audio_path()));
  player_->play();
}

void RefinementPanel::toggle_preview() {
  // While anything is playing, including a row's sample, the preview button acts as Stop.
  if (player_->playbackState() == QMediaPlayer::PlayingState || playing_emotion_ || preview_playing_) {
    stop_player();
    return;
  }
  // Does nothing until set_preview_audio has given it a path to an existing file.
  if (!QFileInfo(preview_path_).isFile()) return;
  preview_playing_ = true;
  play_preview_button_->setText(QStringLiteral("■ Stop"));
  player_->setSource(QUrl::fromLocalFile(preview_path_));
  player_->play();
}

// The name and the Back button are locked while a save runs; turning off recomputes the save
// button.
void RefinementPanel::set_saving(bool on, const QString &message) {
  saving_ = on;
  name_edit_->setEnabled(!on);
  back_button_->setEnabled(!on);
  if (on) {
    save_button_->setEnabled(false);
    style_label(save_status_, message, QStringLiteral("blue"));
  } else {
    update_save_button();
  }
}

void RefinementPanel::set_save_complete(const QString &name, const QString &missing) {
  saving_ = false;
  // Setting this keeps Save disabled until the user edits the name, so the same save is not
  // repeated by accident.
  saved_name_unchanged_ = true;
  if (missing.isEmpty())
    style_label(save_status_, QStringLiteral("Voice '%1' saved successfully!").arg(name), QStringLiteral("green"));
  else
    style_label(save_status_, QStringLiteral("Voice '%1' saved without: %2").arg(name, missing),
                QStringLiteral("#cc6600"));
  name_edit_->setEnabled(true);
  back_button_->setEnabled(true);
  update_save_button();
}

// The saved-name lock is left as it was, so after a failure the user can try again with the same
// name.
void RefinementPanel::set_save_error(const QString &message) {
  saving_ = false;
  style_label(save_status_, QStringLiteral("Save failed: %1").arg(message), QStringLiteral("red"));
  name_edit_->setEnabled(true);
  back_button_->setEnabled(true);
  update_save_button();
}

}  // namespace ondrel
