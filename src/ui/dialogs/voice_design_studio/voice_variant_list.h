#pragma once

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include <QString>
#include <QWidget>

#include "ui/dialogs/voice_design_studio/voice_variant_row.h"

class QAudioOutput;
class QButtonGroup;
class QLabel;
class QMediaPlayer;
class QPushButton;

namespace ondrel {

// (audio path, embedding path, duration) of a complete row.
using VariantPaths = std::optional<std::tuple<QString, QString, std::optional<double>>>;

// The five variants of one generation run. Rows fill in one by one, any
// finished row can be played (one at a time, through one shared player) while
// later ones still generate, and at most one row is selected.
class VoiceVariantList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int NUM_VARIANTS = 5;

  explicit VoiceVariantList(QWidget *parent = nullptr);
  ~VoiceVariantList() override;

  void start_generation();
  void set_variant_generating(int index);
  void set_variant_complete(int index, const QString &audio_path, const QString &embedding_path = {},
                            std::optional<double> duration_seconds = std::nullopt);
  void set_variant_error(int index, const QString &message = QStringLiteral("Failed"));
  void finish_generation();
  void clear();
  bool select_variant(int index);
  void stop_playback();

  std::optional<int> get_selected_index() const { return selected_index_; }
  std::optional<std::pair<QString, QString>> get_selected_variant() const;
  VoiceVariantRow *get_variant_row(int index) const;
  int get_complete_count() const;
  std::array<VariantPaths, NUM_VARIANTS> get_all_variant_paths() const;
  bool is_generating() const { return generating_; }
  bool has_selection() const { return selected_index_.has_value(); }
  bool has_complete_variants() const { return get_complete_count() > 0; }
  std::optional<int> get_playing_index() const { return playing_index_; }

  QPushButton *regenerate_button() const { return regenerate_button_; }
  QString status_text() const;
  QMediaPlayer *media_player() const { return player_; }

 Q_SIGNALS:
  void variant_selected(int index);
  void variant_deselected();
  void all_complete();
  void generation_progress(int completed, int total);

 private:
  void on_play_requested(int index);
  void on_stop_requested(int index);
  void on_selection_changed(int index, bool checked);
  void playback_ended();
  void update_status();
  bool valid(int index) const { return index >= 0 && index < NUM_VARIANTS; }

  std::array<VoiceVariantRow *, NUM_VARIANTS> rows_{};
  std::optional<int> selected_index_;
  std::optional<int> playing_index_;
  bool generating_ = false;

  QLabel *status_label_;
  QPushButton *regenerate_button_;
  QButtonGroup *button_group_;
  QMediaPlayer *player_;
  QAudioOutput *audio_output_;
};

}  // namespace ondrel
