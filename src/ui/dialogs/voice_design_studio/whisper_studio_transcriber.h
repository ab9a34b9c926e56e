#pragma once

#include <functional>

#include <QPointer>

#include "services/whisper_subprocess.h"
#include "ui/dialogs/voice_design_studio/studio_transcriber.h"

namespace ondrel {

// The program's transcription service as the studio sees it.
class WhisperStudioTranscriber : public StudioTranscriber {
 public:
  explicit WhisperStudioTranscriber(WhisperSubprocessService *service)
      : find_service_([guarded = QPointer<WhisperSubprocessService>(service)] { return guarded.data(); }) {}
  // |find_service| is asked on every use (it may create the service).
  explicit WhisperStudioTranscriber(std::function<WhisperSubprocessService *()> find_service)
      : find_service_(std::move(find_service)) {}

  // A service that is still starting already transcribes.
  std::optional<bool> is_running() const override {
    WhisperSubprocessService *service = find_service_();
    return service && service->is_healthy();
  }

  QCoro::Task<QString> transcribe_file(QString file_path) override {
    QPointer<WhisperSubprocessService> service = find_service_();
    if (!service) throw std::runtime_error("Transcription service not available");
    const TranscriptionResult result = co_await service->transcribe_file(file_path);
    if (!result.ok()) throw std::runtime_error(result.error->toStdString());
    co_return result.text;
  }

 private:
  std::function<WhisperSubprocessService *()> find_service_;
};

}  // namespace ondrel
