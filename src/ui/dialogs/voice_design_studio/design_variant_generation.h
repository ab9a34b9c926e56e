#pragma once

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "models/qwen_tts_request.h"

namespace ondrel {

class QwenTTSService;

// One voice-design variant from the speech service. The variant number picks the voice, so
// the same number gives the same voice again. Throws with the service's own message when it
// fails or is gone, so the studio's task runner reports it on the row.
QCoro::Task<QwenTTSResponse> generate_design_variant(QPointer<QwenTTSService> service, QString text,
                                                     QString description, QString language, int variant);

}  // namespace ondrel
