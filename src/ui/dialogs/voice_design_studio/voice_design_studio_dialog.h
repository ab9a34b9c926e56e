#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <spdlog/logger.h>

#include "ui/dialogs/voice_design_studio/session_epoch.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace ondrel {

class DescriptionPathPanel;
class QwenTTSService;
class SessionManager;
class StudioTranscriber;
struct QwenTTSResponse;

// The Voice Design Studio: design a voice from a description (five variants
// generated one after another) or take a recording, and carry the chosen
// sample on to the emotion and refinement steps. Everything it generates
// lands in the design session folder, which the next studio restores.
class VoiceDesignStudioDialog : public QDialog {
  Q_OBJECT

 public:
  enum Tab { DESCRIPTION_TAB = 0, EMOTIONS_TAB = 1, REFINEMENT_TAB = 2 };
  static constexpr int NUM_VARIANTS = 5;
  static constexpr double FALLBACK_DURATION_SECONDS = 3.0;

  // Gives the transcription service when the studio first needs one (the
  // opener's, which may start after the studio opened); may return null.
  using TranscriberProvider = std::function<StudioTranscriber *()>;

  // |tts_service| and the transcriber may be absent: the studio then says so
  // when they are needed. |session_base_dir| empty: the voice-files folder;
  // |templates_dir| empty: the program's templates folder.
  VoiceDesignStudioDialog(QwenTTSService *tts_service, TranscriberProvider transcriber, QWidget *parent = nullptr,
                          const QString &session_base_dir = {}, const QString &templates_dir = {});
  ~VoiceDesignStudioDialog() override;

  QString session_dir() const;
  bool has_unsaved_work() const { return unsaved_work_; }
  bool has_unsaved_selection() const;
  bool is_generating() const { return generating_; }
  SessionEpoch::Token session_epoch() const { return epoch_.current(); }

  DescriptionPathPanel *description_panel() const { return description_panel_; }
  QTabWidget *tab_widget() const { return tabs_; }
  QPushButton *new_voice_button() const { return new_voice_button_; }
  QPushButton *cancel_button() const { return cancel_button_; }
  SessionManager *session() const { return session_.get(); }

  // New Voice (after its question when there is work to lose).
  void start_new_voice();

 public Q_SLOTS:
  // Cancel and Escape.
  void reject() override;

 Q_SIGNALS:
  void voice_saved(const QString &name);
  void dialog_closing(bool has_unsaved_work);
  // A sequence reached its end (tests and benchmarks wait for it).
  void description_generation_finished();

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void build_window();
  void build_shortcuts();
  QWidget *build_pending_step_tab(const QString &object_name, const QString &text);
  void connect_description_panel();
  void restore_session();
  void restore_description_variants();
  // Whether closing may go ahead (asks when a selection would be left unsaved).
  bool confirm_close();
  bool ask(const QString &title, const QString &text);

  // The description road (voice_design_studio_description.cpp).
  void generate_variants(const QString &description, const QString &preview_text, const QString &language);
  void regenerate_variants();
  void generate_next_variant();
  void on_variant_generated(SessionEpoch::Token epoch, int index, const QwenTTSResponse &response);
  void on_variant_failed(SessionEpoch::Token epoch, int index, const QString &message);
  void advance_sequence(int finished_index);
  void refine_voice();
  void transcribe_clone_sample(const QString &file_path);
  void proceed_with_clone(const QString &audio_path, const QString &transcript, const QString &voice_name);
  StudioTranscriber *find_transcriber();

  QPointer<QwenTTSService> tts_service_;
  TranscriberProvider transcriber_provider_;
  StudioTranscriber *transcriber_ = nullptr;
  QString session_base_dir_;
  std::unique_ptr<SessionManager> session_;
  SessionEpoch epoch_;
  bool unsaved_work_ = false;
  bool generating_ = false;
  int next_variant_ = 0;
  QString last_description_;
  QString last_preview_text_;
  QString last_language_;
  QString pending_voice_name_;  // for the refinement step
  std::shared_ptr<spdlog::logger> logger_;

  QTabWidget *tabs_ = nullptr;
  DescriptionPathPanel *description_panel_ = nullptr;
  QLabel *emotions_status_ = nullptr;
  QPushButton *new_voice_button_ = nullptr;
  QPushButton *cancel_button_ = nullptr;
};

}  // namespace ondrel
