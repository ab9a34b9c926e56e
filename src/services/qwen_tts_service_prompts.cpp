// Voice clone prompts and embedding voices of QwenTTSService.
#include <QFileInfo>

#include "engines/tts/embedding_file.h"
#include "services/qwen_tts_service.h"
#include "services/voice_clone_prompts.h"
#include "models/voice_profile.h"
#include "utils/audio_file_reader.h"
#include "utils/logging.h"

namespace ondrel {

// Takes the model that is loaded now, so the worker job keeps using it even if the registry
// switches models later. The model check, the reference check, any decoding and the extraction all
// run inside the job on the executor.
QCoro::Task<VoiceClonePromptItem> QwenTTSService::_extract_prompt(QString ref_audio, QString ref_text) {
  std::shared_ptr<TtsModel> model = registry_->get_loaded_model();
  // Without an executor the service has not been started, or has been stopped, and nothing could
  // run the job.
  if (!executor_) throw std::runtime_error("TTS service is not running");
  auto job = [model, ref_audio, ref_text]() {
    if (!model->supports_voice_clone_prompt())
      throw std::runtime_error("The loaded model cannot create voice clone prompts; a newer Qwen3-TTS runtime is needed");
    if (const QString problem = clone_reference_problem(ref_audio); !problem.isEmpty())
      throw std::runtime_error(problem.toStdString());
    VoiceClonePromptItem prompt;
    // Only std::invalid_argument leads to the retry with decoded samples; any other exception
    // leaves the job as it is.
    try {
      prompt = model->create_voice_clone_prompt(ref_audio, ref_text);
    } catch (const std::invalid_argument &) {
      // The runtime wants samples rather than a path.
      const DecodedAudio audio = read_audio_file(ref_audio);
      prompt = model->create_voice_clone_prompt(audio.samples, audio.sample_rate_hz, ref_text);
    }
    // With an empty reference transcript, in-context mode is switched off.
    if (prompt.ref_text.isEmpty()) prompt.icl_mode = false;
    return prompt;
  };
  auto pending = executor_->run(job);
  VoiceClonePromptItem item = co_await pending;
  // Checked back on the calling thread: a prompt without a speaker embedding is treated as a
  // failed extraction.
  if (!item.has_speaker_embedding()) throw std::runtime_error("Voice clone prompt creation returned None");
  co_return item;
}

// No tier: the Base model of the current quality tier is loaded.
QCoro::Task<VoiceClonePromptItem> QwenTTSService::create_voice_clone_prompt(QString ref_audio, QString ref_text) {
  co_return co_await _prompt_from_base_model(std::move(ref_audio), std::move(ref_text), std::nullopt);
}

// The tier name only changes which Base model is loaded and how failures name it.
QCoro::Task<VoiceClonePromptItem> QwenTTSService::create_voice_clone_prompt_for_tier(QString ref_audio, QString ref_text,
                                                                                     QString tier) {
  co_return co_await _prompt_from_base_model(std::move(ref_audio), std::move(ref_text), std::move(tier));
}

QCoro::Task<VoiceClonePromptItem> QwenTTSService::_prompt_from_base_model(QString ref_audio, QString ref_text,
                                                                          std::optional<QString> tier) {
  // Failures name the model size when a tier was asked for ("1.7B Base model").
  const QString model = tier ? (*tier == QLatin1String("quality") ? QStringLiteral("1.7B Base model")
                                                                  : QStringLiteral("0.6B Base model"))
                             : QStringLiteral("Base model");
  // Checked before waiting for a permit, so a stopped service fails at once instead of queueing.
  if (!semaphore_ || !is_running()) throw std::runtime_error("TTS service is not running");
  auto permit = co_await semaphore_->acquire();
  // The permit goes back before a failure leaves, so waiting requests go on.
  std::exception_ptr failure;
  VoiceClonePromptItem item;
  try {
    // Loads the BASE model of |tier|, or of the current tier when none is given. A false result
    // comes back with its error text, which becomes part of the message thrown below.
    const auto [loaded, error] = co_await registry_->ensure_model_loaded(QwenModelType::BASE, false, QString(), tier);
    if (!loaded) throw std::runtime_error(("Failed to load " + model + ": " + error).toStdString());
    // A load can report success while the registry still holds no model; extraction would then
    // have nothing to run on.
    if (!registry_->get_loaded_model()) throw std::runtime_error((model + " not available after loading").toStdString());
    auto extraction = _extract_prompt(ref_audio, ref_text);
    item = co_await extraction;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike. The original exception is only rethrown after this
  // point, so its type and message reach the caller unchanged.
  permit.release();
  if (failure) std::rethrow_exception(failure);
  co_return item;
}

QCoro::Task<void> QwenTTSService::save_voice_clone_prompt(VoiceClonePromptItem item, QString path) {
  if (!executor_) throw std::runtime_error("TTS service is not running");
  // The item and the path are captured by value, so the job keeps its own copies while it runs on
  // the worker.
  auto job2 = [item, path]() { save_embedding_file(item, path); };
  auto pending = executor_->run(job2);
  co_await pending;
}

// Resolves the embedding file and loads it on the worker. It then either speaks with the saved
// prompt, or clones from the recording the voice was made from. Missing or unloadable files come
// back as failed responses rather than exceptions.
QCoro::Task<QwenTTSResponse> QwenTTSService::generate_with_embedding(QString text, QString embedding_path,
                                                                     QString language, QString instruct,
                                                                     QString emotion_preset, QString emotion,
                                                                     bool streaming) {
  QwenTTSRequest request;
  request.text = text;
  request.language = language;
  request.model_type = QwenModelType::BASE;
  // The explicit instruction and the emotion preset are merged into one instruction text by
  // _instruction_for.
  request.instruct = _instruction_for(instruct, emotion_preset);
  request.streaming = streaming;

  // The emotion and the current quality tier take part in choosing the file, so the same voice can
  // resolve to different files per tier.
  const QString resolved = resolve_embedding_path(embedding_path, emotion, registry_->quality_tier());
  if (!QFileInfo(resolved).isFile()) {  // a folder without any embedding is "not found" too
    QwenTTSResponse response;
    response.mode = streaming ? GenerationMode::STREAMING : GenerationMode::BATCH;
    response.error_message = QStringLiteral("Embedding file not found: %1").arg(resolved);
    co_return response;
  }
  if (!executor_) co_return co_await generate(request);  // answered as "not running"

  VoiceClonePromptItem item;
  QString load_error;
  try {
    // Only std::exception is caught here. Its message becomes the response's error, and the mode
    // in that response follows |streaming|.
    auto job3 = [resolved]() { return load_embedding_file(resolved); };
    auto pending = executor_->run(job3);
    item = co_await pending;
  } catch (const std::exception &e) {
    load_error = QString::fromUtf8(e.what());
  }
  if (!load_error.isEmpty()) {
    logger()->error("Failed to load embedding {}: {}", resolved, load_error);
    QwenTTSResponse response;
    response.mode = streaming ? GenerationMode::STREAMING : GenerationMode::BATCH;
    response.error_message = QStringLiteral("Failed to load embedding: %1").arg(load_error);
    co_return response;
  }
  // Copied before |item| is moved into the request below, because both the clone route and the
  // fallback still need the transcript.
  const QString ref_text = item.ref_text;
  // An engine that clones only from recordings speaks the voice from the one it was made from.
  if (!registry_->runtime_speaks_voice_clone_prompts()) {
    const QString source_audio = find_source_audio(resolved);
    if (source_audio.isEmpty()) {
      QwenTTSResponse response;
      response.mode = streaming ? GenerationMode::STREAMING : GenerationMode::BATCH;
      response.error_message = QStringLiteral(
          "This voice was saved without its recording, and the speech engine (%1) clones only from recordings. "
          "Choose another voice, or a local engine in Settings > TTS > Engines.")
                                   .arg(registry_->runtime_name());
      logger()->error("{}", response.error_message);
      co_return response;
    }
    logger()->info("{} clones from recordings: speaking the voice from {}", registry_->runtime_name(),
                   QFileInfo(source_audio).fileName());
    // An empty saved transcript turns on x_vector_only_mode, since there is no text to pair with
    // the recording.
    co_return co_await generate_voice_clone(text, source_audio, ref_text, language, streaming, ref_text.isEmpty());
  }
  // Prompts stay on the processor: the built-in engine has no other device.
  request.voice_clone_prompt = {std::move(item)};

  QwenTTSResponse response;
  QString thrown;
  // Only a runtime_error whose text is a tier mismatch is kept. Any other runtime_error is
  // rethrown to the caller.
  try {
    response = co_await generate(request);
  } catch (const std::runtime_error &e) {
    if (!is_tier_mismatch_error(QString::fromUtf8(e.what()))) throw;
    thrown = QString::fromUtf8(e.what());
  }
  // A tier mismatch leads to the same fallback whether it was thrown or reported in a failed
  // response.
  if (!thrown.isEmpty() || (!response.success && is_tier_mismatch_error(response.error_message)))
    co_return co_await _fallback_to_source_audio(resolved, text, language, streaming, ref_text);
  co_return response;
}

// Used when a saved embedding does not fit the current tier. The voice is cloned again from the
// embedding's source recording, with the same transcript rule as generate_with_embedding.
QCoro::Task<QwenTTSResponse> QwenTTSService::_fallback_to_source_audio(QString embedding_file, QString text,
                                                                       QString language, bool streaming,
                                                                       QString ref_text) {
  const QString source_audio = find_source_audio(embedding_file);
  const QString current_tier = tier_display_name(registry_->quality_tier());
  // Without a source recording there is nothing to clone from. The message names the current tier
  // so the user knows which embeddings to extract again.
  if (source_audio.isEmpty()) {
    const QString message = QStringLiteral(
                                "Voice embedding incompatible with %1 model tier. No source audio available for "
                                "fallback. Re-extract embeddings for this tier or switch to Quality tier.")
                                .arg(current_tier);
    logger()->error("{}", message);
    QwenTTSResponse response;
    response.mode = streaming ? GenerationMode::STREAMING : GenerationMode::BATCH;
    response.error_message = message;
    co_return response;
  }
  logger()->warn("Embedding incompatible with {} tier - falling back to real-time voice cloning from {}", current_tier,
                 QFileInfo(source_audio).fileName());
  co_return co_await generate_voice_clone(text, source_audio, ref_text, language, streaming, ref_text.isEmpty());
}

}  // namespace ondrel
