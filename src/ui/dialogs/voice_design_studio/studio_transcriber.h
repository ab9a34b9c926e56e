#pragma once

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

namespace ondrel {

// What the studio needs of a speech-to-text service for a clone sample.
class StudioTranscriber {
 public:
  virtual ~StudioTranscriber() = default;
  // nullopt when the service cannot tell.
  virtual std::optional<bool> is_running() const = 0;
  // The recognised text; throws with a text for the user when it fails.
  virtual QCoro::Task<QString> transcribe_file(QString file_path) = 0;
};

}  // namespace ondrel
