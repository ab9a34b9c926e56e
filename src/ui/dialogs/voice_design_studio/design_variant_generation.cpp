/*
 * Wraps one voice-design call as a coroutine that turns failure into an exception. A vanished
 * service or an unsuccessful response throws runtime_error, which carries the service's message
 * when it gives one.
 */
#include "ui/dialogs/voice_design_studio/design_variant_generation.h"

#include <stdexcept>

#include "services/qwen_tts_service.h"

namespace ondrel {

QCoro::Task<QwenTTSResponse> generate_design_variant(QPointer<QwenTTSService> service, QString text,
                                                     QString description, QString language, int variant) {
  if (!service) throw std::runtime_error("Voice generation service is not available");
  // Non-streaming; the variant number is passed through to the service.
  QwenTTSResponse response = co_await service->generate_voice_design(text, description, language, QString(),
                                                                     /*streaming=*/false, variant);
  if (!response.success)
    throw std::runtime_error(
        (response.error_message.isEmpty() ? QStringLiteral("Voice generation failed") : response.error_message)
            .toStdString());
  co_return response;
}

}  // namespace ondrel
