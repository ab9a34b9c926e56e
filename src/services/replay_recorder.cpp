/*
 * Streams samples into the replay WAV file, which is opened at the first chunk's sample rate. Once
 * an error is recorded, including a rate change that abandons the file, later appends do nothing
 * and commit returns empty.
 */
#include "services/replay_recorder.h"

namespace ondrel {

void ReplayRecorder::append(const std::vector<float> &samples, int sample_rate_hz) {
  if (!error_.isEmpty()) return;
  if (!file_.is_open()) {
    if (!file_.open(path_, sample_rate_hz, &error_)) return;
    sample_rate_hz_ = sample_rate_hz;
  }
  if (sample_rate_hz != sample_rate_hz_) {
    error_ = QStringLiteral("the sample rate changed from %1 to %2 Hz").arg(sample_rate_hz_).arg(sample_rate_hz);
    file_.abandon();
    return;
  }
  file_.append(samples.data(), samples.size(), &error_);
}

QString ReplayRecorder::commit(QString *error) {
  if (error_.isEmpty() && !file_.is_open()) append({}, 24000);  // nothing was said: an empty file, as before
  if (error_.isEmpty() && file_.commit(&error_)) return path_;
  if (error) *error = error_;
  return {};
}

}  // namespace ondrel
