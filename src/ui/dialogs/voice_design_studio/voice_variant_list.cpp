/*
 * Lists the five variants of one generation run as VoiceVariantRow widgets, and drives their state
 * from calls made by the generation code: start_generation, then set_variant_generating,
 * set_variant_complete or set_variant_error for each index, and finish_generation when a run ends
 * without all five complete. The rows' radios share one exclusive button group. The selected row
 * is tracked from the rows' selection_changed signals and reported as variant_selected or
 * variant_deselected. One media player serves every row, and playing_index_ marks the row it is
 * playing. After each change, update_status recomputes the header text and whether "Regenerate
 * All" is shown.
 */
#include "ui/dialogs/voice_design_studio/voice_variant_list.h"

#include <QAudioOutput>
#include <QButtonGroup>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include "utils/logging.h"

namespace ondrel {
namespace {

// Created on first use and reused by every later call.
auto logger() {
  static auto instance = get_logger("VoiceVariantList");
  return instance;
}

}  // namespace

VoiceVariantList::VoiceVariantList(QWidget *parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Voice Variations"));
  setAccessibleDescription(QStringLiteral("List of 5 generated voice variations. Select one to save."));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto *header = new QHBoxLayout;
  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("variant_list_status"));
  regenerate_button_ = new QPushButton(QStringLiteral("Regenerate All"), this);
  regenerate_button_->setObjectName(QStringLiteral("regenerate_all_button"));
  regenerate_button_->setMinimumWidth(120);
  regenerate_button_->setAccessibleName(QStringLiteral("Regenerate All"));
  regenerate_button_->setAccessibleDescription(QStringLiteral("Generate a new set of 5 voice variations"));
  regenerate_button_->hide();
  header->addWidget(status_label_);
  header->addStretch();
  header->addWidget(regenerate_button_);
  layout->addLayout(header);

  auto *line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);

  // Button ids equal the row indexes, and exclusivity allows at most one checked radio.
  button_group_ = new QButtonGroup(this);
  button_group_->setExclusive(true);
  for (int i = 0; i < NUM_VARIANTS; ++i) {
    auto *row = new VoiceVariantRow(i, this);
    rows_[i] = row;
    button_group_->addButton(row->radio_button(), i);
    layout->addWidget(row);
    connect(row, &VoiceVariantRow::play_requested, this, &VoiceVariantList::on_play_requested);
    connect(row, &VoiceVariantRow::stop_requested, this, &VoiceVariantList::on_stop_requested);
    connect(row, &VoiceVariantRow::selection_changed, this, &VoiceVariantList::on_selection_changed);
  }

  player_ = new QMediaPlayer(this);
  audio_output_ = new QAudioOutput(this);
  player_->setAudioOutput(audio_output_);
  // The player reaches StoppedState both at end of media and after stop(). playback_ended does
  // nothing when stop_playback has already cleared playing_index_.
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    if (state == QMediaPlayer::StoppedState) playback_ended();
  });
  // An error is treated as the end of playback, so the row's button goes back to Play.
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &error_string) {
    logger()->error("Media player error: {}", error_string);
    playback_ended();
  });
}

VoiceVariantList::~VoiceVariantList() {
  // Quiet before the rows go, so no late state change reaches a dead row.
  player_->disconnect(this);
  player_->stop();
}

VoiceVariantRow *VoiceVariantList::get_variant_row(int index) const { return valid(index) ? rows_[index] : nullptr; }

QString VoiceVariantList::status_text() const { return status_label_->text(); }

void VoiceVariantList::start_generation() {
  generating_ = true;
  // Reset before the rows clear, so the unchecks they cause match no selected_index_ and emit no
  // variant_deselected.
  selected_index_.reset();
  stop_playback();
  for (auto *row : rows_) row->clear();
  selected_index_.reset();  // unchecking a row may have reported it
  update_status();
}

void VoiceVariantList::set_variant_generating(int index) {
  // Out-of-range indexes are ignored here and in the other per-index setters.
  if (!valid(index)) return;
  rows_[index]->set_generating();
  update_status();
}

void VoiceVariantList::set_variant_complete(int index, const QString &audio_path, const QString &embedding_path,
                                            std::optional<double> duration_seconds) {
  if (!valid(index)) return;
  rows_[index]->set_complete(audio_path, embedding_path, duration_seconds);
  update_status();
  // For example, a fourth completion emits generation_progress(4, 5).
  const int completed = get_complete_count();
  Q_EMIT generation_progress(completed, NUM_VARIANTS);
  // all_complete fires only when all five finish. A run with any failure needs finish_generation
  // to clear generating_.
  if (completed == NUM_VARIANTS) {
    generating_ = false;
    Q_EMIT all_complete();
    // Recomputed after generating_ is cleared, since the earlier update_status call still hid the
    // regenerate button.
    update_status();
  }
}

void VoiceVariantList::set_variant_error(int index, const QString &message) {
  if (!valid(index)) return;
  rows_[index]->set_error(message);
  update_status();
}

void VoiceVariantList::finish_generation() {
  generating_ = false;
  update_status();
}

// Same as start_generation but leaves generating_ off, so the header goes blank and the button is
// hidden.
void VoiceVariantList::clear() {
  stop_playback();
  selected_index_.reset();
  generating_ = false;
  for (auto *row : rows_) row->clear();
  selected_index_.reset();
  update_status();
}

bool VoiceVariantList::select_variant(int index) {
  if (!valid(index) || !rows_[index]->is_complete()) {
    logger()->warn("Cannot select variant {}: it is not ready", index + 1);
    return false;
  }
  // Checking the radio goes through toggled and on_selection_changed, which sets selected_index_
  // and emits variant_selected.
  rows_[index]->radio_button()->setChecked(true);
  return true;
}

std::optional<std::pair<QString, QString>> VoiceVariantList::get_selected_variant() const {
  // A selection whose row is no longer complete gives nothing.
  if (!selected_index_ || !rows_[*selected_index_]->is_complete()) return std::nullopt;
  const auto *row = rows_[*selected_index_];
  return std::make_pair(row->get_audio_path(), row->get_embedding_path());
}

int VoiceVariantList::get_complete_count() const {
  int count = 0;
  for (const auto *row : rows_) count += row->is_complete() ? 1 : 0;
  return count;
}

// Entries line up with row indexes, and rows that are not complete stay nullopt.
std::array<VariantPaths, VoiceVariantList::NUM_VARIANTS> VoiceVariantList::get_all_variant_paths() const {
  std::array<VariantPaths, NUM_VARIANTS> paths;
  for (int i = 0; i < NUM_VARIANTS; ++i)
    if (rows_[i]->is_complete())
      paths[i] = std::make_tuple(rows_[i]->get_audio_path(), rows_[i]->get_embedding_path(), rows_[i]->get_duration());
  return paths;
}

void VoiceVariantList::on_play_requested(int index) {
  // Only one row plays at a time. Pressing Play on the row already playing restarts it instead of
  // stopping it.
  if (playing_index_ && *playing_index_ != index) stop_playback();
  const QString path = rows_[index]->get_audio_path();
  // A missing file returns quietly, after any other row has already been stopped.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  playing_index_ = index;
  rows_[index]->set_playing(true);
  // A reload of the same file must start from the top.
  player_->setSource(QUrl());
  player_->setSource(QUrl::fromLocalFile(path));
  player_->play();
}

void VoiceVariantList::on_stop_requested(int index) {
  // Requests from rows that are not playing are ignored.
  if (playing_index_ == index) stop_playback();
}

void VoiceVariantList::stop_playback() {
  if (!playing_index_) return;
  const int index = *playing_index_;
  // Cleared before player_->stop(), so the StoppedState notification finds nothing left to reset.
  playing_index_.reset();
  rows_[index]->set_playing(false);
  player_->stop();
}

void VoiceVariantList::playback_ended() {
  if (!playing_index_) return;
  rows_[*playing_index_]->set_playing(false);
  playing_index_.reset();
}

// The index check keeps the result right whichever order the exclusive group reports the old row's
// uncheck and the new row's check. A late uncheck of a row that is no longer selected is ignored.
void VoiceVariantList::on_selection_changed(int index, bool checked) {
  if (checked) {
    selected_index_ = index;
    Q_EMIT variant_selected(index);
  } else if (selected_index_ == index) {
    selected_index_.reset();
    Q_EMIT variant_deselected();
  }
}

void VoiceVariantList::update_status() {
  int completed = 0, failed = 0;
  std::optional<int> first_generating;
  for (const auto *row : rows_) {
    if (row->is_complete()) ++completed;
    if (row->is_error()) ++failed;
    // Only the first generating row in index order is reported.
    if (!first_generating && row->get_state() == VariantState::GENERATING) first_generating = row->get_variant_index();
  }
  // A generating row takes priority. For example, rows 0 and 1 complete and row 2 generating gives
  // "Generating variant 3/5...". After that come all five ready, a mix of ready and failed (such
  // as "3 ready, 2 failed"), some ready, then an empty label.
  if (first_generating) {
    status_label_->setText(QStringLiteral("Generating variant %1/%2...").arg(*first_generating + 1).arg(NUM_VARIANTS));
  } else if (completed == NUM_VARIANTS) {
    status_label_->setText(QStringLiteral("5 variations ready"));
    status_label_->setStyleSheet(QStringLiteral("color: #008800; font-weight: bold;"));
  } else if (completed > 0 && failed > 0) {
    status_label_->setText(QStringLiteral("%1 ready, %2 failed").arg(completed).arg(failed));
    status_label_->setStyleSheet(QStringLiteral("color: #ff8800;"));
  } else if (completed > 0) {
    status_label_->setText(QStringLiteral("%1/5 variations ready").arg(completed));
    status_label_->setStyleSheet(QString());
  } else {
    status_label_->clear();
    status_label_->setStyleSheet(QString());
  }
  // Shown once any row has finished or failed, but never while a run is in progress.
  regenerate_button_->setVisible((completed > 0 || failed > 0) && !generating_);
}

}  // namespace ondrel
