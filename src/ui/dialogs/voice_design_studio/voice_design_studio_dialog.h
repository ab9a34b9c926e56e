#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <spdlog/logger.h>

#include "ui/dialogs/voice_design_studio/session_epoch.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace ondrel {

class DescriptionPathPanel;
class EmotionsPanel;
class Executor;
class QwenTTSService;
class RefinementPanel;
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
  void end_session_on_close();
  bool has_unsaved_selection() const;
  bool is_generating() const { return generating_; }
  SessionEpoch::Token session_epoch() const { return epoch_.current(); }

  DescriptionPathPanel *description_panel() const { return description_panel_; }
  EmotionsPanel *emotions_panel() const { return emotions_panel_; }
  RefinementPanel *refinement_panel() const { return refinement_panel_; }
  bool is_extracting() const { return batch_.has_value(); }
  bool is_generating_emotion(const QString &emotion) const { return emotion_sequences_.count(emotion) > 0; }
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
  void emotion_generation_finished(const QString &emotion);
  void extraction_finished();
  void preview_finished(bool ok);
  // A save ended: |ok| false when it failed or was declined.
  void save_finished(bool ok);

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void build_window();
  void build_shortcuts();
  void connect_description_panel();
  void connect_emotion_panels();
  void restore_session();
  void restore_description_variants();
  void restore_emotion_variants();
  void on_tab_changed(int index);
  void on_emotion_description_changed(const QString &text);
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

  // Emotion variants and samples (voice_design_studio_emotions.cpp).
  struct EmotionSequence {
    quint64 id = 0;
    SessionEpoch::Token epoch = 0;
    QString instruction, description, preview_text, language;
    int next_index = 0;
  };
  void generate_emotion_variants(const QString &emotion, const QString &instruction, const QString &preview_text);
  void generate_next_emotion_variant(const QString &emotion);
  void on_emotion_variant_done(const QString &emotion, quint64 sequence_id, int index,
                               std::optional<QwenTTSResponse> response, const QString &error);
  void transcribe_emotion_sample(const QString &emotion, const QString &file_path);
  void proceed_to_refinement();

  // Extraction, preview and saving (voice_design_studio_refinement.cpp).
  struct ExtractionTask {
    QString emotion, tier, short_name;
  };
  struct ExtractionBatch {
    quint64 id = 0;
    SessionEpoch::Token epoch = 0;
    std::vector<ExtractionTask> tasks;
    size_t next_task = 0;
    QStringList emotions;
    std::set<QString> completed;
    bool dual_tier = false;
    QString current_tier, current_short;
    std::map<QString, std::map<QString, QString>> succeeded;  // emotion -> size -> session embedding
    std::map<QString, std::map<QString, QString>> failed;     // emotion -> size -> error
    std::map<QString, QString> source_audio;                  // emotion -> session copy made in this batch
  };
  // What the last finished batch of this session produced: all a save may use.
  struct ExtractedVoice {
    quint64 batch_id = 0;
    SessionEpoch::Token epoch = 0;
    QString current_short;
    std::map<QString, std::map<QString, QString>> embeddings;
    std::map<QString, std::map<QString, QString>> failed;
    std::map<QString, QString> source_audio;
    QString preview_path;
  };
  void extract_embeddings();
  void run_next_extraction_task();
  void on_extraction_task_done(quint64 batch_id, const ExtractionTask &task, const QString &embedding_path,
                               const QString &sample_path, const QString &error);
  void finish_extraction_batch();
  QString reference_text_for(const QString &emotion) const;
  void generate_refinement_preview();
  void save_voice(const QString &name, const QStringList &emotions);

  QPointer<QwenTTSService> tts_service_;
  TranscriberProvider transcriber_provider_;
  StudioTranscriber *transcriber_ = nullptr;
  QString session_base_dir_;
  std::unique_ptr<SessionManager> session_;
  SessionEpoch epoch_;
  bool unsaved_work_ = false;
  // The recording the Clone path went on with; empty for a designed voice.
  QString clone_source_;
  // A voice was saved and nothing new made since: the session is not kept for next time.
  bool saved_since_change_ = false;
  bool generating_ = false;
  int next_variant_ = 0;
  QString last_description_;
  QString last_preview_text_;
  QString last_language_;
  std::shared_ptr<spdlog::logger> logger_;

  QTabWidget *tabs_ = nullptr;
  DescriptionPathPanel *description_panel_ = nullptr;
  std::map<QString, EmotionSequence> emotion_sequences_;
  std::optional<ExtractionBatch> batch_;
  std::optional<ExtractedVoice> extracted_;
  quint64 next_request_id_ = 1;
  std::shared_ptr<Executor> file_worker_;

  EmotionsPanel *emotions_panel_ = nullptr;
  RefinementPanel *refinement_panel_ = nullptr;
  QPushButton *new_voice_button_ = nullptr;
  QPushButton *cancel_button_ = nullptr;
};

}  // namespace ondrel
