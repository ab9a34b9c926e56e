#pragma once

#include <QString>
#include <QStringList>

namespace ondrel {

// What went wrong when a cable could not be opened, and what the user can do.
struct StreamOpenDiagnosis {
  QString diagnosis;  // logged; empty for the general case
  QStringList guidance;
  QString user_message;
};
StreamOpenDiagnosis diagnose_stream_open_failure(int error_code, const QString &error_text,
                                                 const QString &device_name, int sample_rate, int bits_per_sample,
                                                 int channels);

}  // namespace ondrel
