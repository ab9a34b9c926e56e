/*
 * Runs the Qwen3-TTS model in one Python worker process per loaded model. Every operation becomes
 * a JSON request with an "op" field sent through call, which turns worker failures into
 * runtime_errors with texts for the user and a stopped worker into TaskCancelledError. load stores
 * the setup request on the worker and pings it, so the model is loaded before any generation;
 * generate gathers streamed audio pieces into one buffer. Voice clone prompts cross the process
 * boundary as plain JSON through prompt_to_json and prompt_from_json. QwenWorkerTtsRuntime
 * resolves the interpreter once, builds each model, and keeps workers of loads under way in a
 * mutex-guarded set so cancel_loads can stop them.
 */
#include "engines/tts/qwen_worker_tts_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "engines/workers/python_worker_launch.h"
#include "utils/executor.h"
#include "utils/logging.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Resolved through worker_script_path and python_worker_launch; kPackage is named in the
// missing-package message.
constexpr const char *kScript = "qwen_tts_worker.py";
constexpr const char *kPackage = "qwen-tts";

std::string utf8(const QString &text) { return text.toStdString(); }

// Absolute paths and ids starting with "." or "~" count as local folders, so "./models/voice" is a
// folder and "org/name" a hub id.
bool looks_like_folder(const QString &model_id) {
  return QDir::isAbsolutePath(model_id) || model_id.startsWith(QLatin1Char('.')) || model_id.startsWith(QLatin1Char('~'));
}

// The Hugging Face cache as the hub library lays it out.
QString hub_cache_folder() {
  // HF_HUB_CACHE wins over HF_HOME, whose "hub" subfolder is used; with neither set, the home
  // folder's .cache/huggingface/hub is taken.
  const auto env = QProcessEnvironment::systemEnvironment();
  if (env.contains(QStringLiteral("HF_HUB_CACHE"))) return env.value(QStringLiteral("HF_HUB_CACHE"));
  if (env.contains(QStringLiteral("HF_HOME"))) return QDir(env.value(QStringLiteral("HF_HOME"))).filePath(QStringLiteral("hub"));
  return QDir::home().filePath(QStringLiteral(".cache/huggingface/hub"));
}

}  // namespace

// Empty codes and reference text go as null, and icl_mode is sent false whenever there is no
// reference text, whatever the item says.
nlohmann::json prompt_to_json(const VoiceClonePromptItem &item) {
  nlohmann::json prompt;
  prompt["ref_code"] = item.ref_code.empty() ? nlohmann::json(nullptr) : nlohmann::json(item.ref_code);
  prompt["ref_spk_embedding"] = item.ref_spk_embedding;
  prompt["x_vector_only_mode"] = item.x_vector_only_mode;
  prompt["icl_mode"] = item.icl_mode && !item.ref_text.isEmpty();
  prompt["ref_text"] = item.ref_text.isEmpty() ? nlohmann::json(nullptr) : nlohmann::json(utf8(item.ref_text));
  return prompt;
}

// A non-object reply such as null throws; missing or non-array fields give empty values, so a null
// ref_code sent by prompt_to_json comes back empty. Absent flags default to x_vector_only_mode
// false and icl_mode true.
VoiceClonePromptItem prompt_from_json(const nlohmann::json &prompt) {
  if (!prompt.is_object()) throw std::runtime_error("Voice clone prompt creation returned None");
  std::vector<int64_t> codes;
  if (const auto found = prompt.find("ref_code"); found != prompt.end() && found->is_array())
    codes = found->get<std::vector<int64_t>>();
  std::vector<float> embedding;
  if (const auto found = prompt.find("ref_spk_embedding"); found != prompt.end() && found->is_array())
    embedding = found->get<std::vector<float>>();
  QString text;
  if (const auto found = prompt.find("ref_text"); found != prompt.end() && found->is_string())
    text = QString::fromStdString(found->get<std::string>());
  return make_prompt_item(std::move(codes), std::move(embedding), prompt.value("x_vector_only_mode", false),
                          prompt.value("icl_mode", true), std::move(text));
}

QwenWorkerTtsModel::QwenWorkerTtsModel(QString model_id, QString python, std::unique_ptr<WorkerProcess> worker)
    : model_id_(std::move(model_id)), python_(std::move(python)), worker_(std::move(worker)) {}

// Stopping the worker ends its process together with the model, freeing the memory the model held
// there.
QwenWorkerTtsModel::~QwenWorkerTtsModel() { worker_->stop(); }

void QwenWorkerTtsModel::release() { worker_->stop(); }

// A start failure is logged raw and rethrown as a message that Python is missing; a
// "missing_package" reply is logged and rethrown naming kPackage and the built-in engine; other
// replies pass their own text. Every request gets kGenerationSilenceLimit as its silence limit.
nlohmann::json QwenWorkerTtsModel::call(nlohmann::json request, const WorkerProcess::AudioHandler &on_audio) {
  try {
    return worker_->call(std::move(request), on_audio, kGenerationSilenceLimit);
  } catch (const WorkerStartError &e) {
    get_logger("QwenWorkerTtsModel")->error("{}", e.what());
    throw std::runtime_error(utf8(python_missing_message(python_)));
  } catch (const WorkerReplyError &e) {
    if (e.kind() == QLatin1String("missing_package")) {
      get_logger("QwenWorkerTtsModel")->error("{}", e.what());
      throw std::runtime_error(utf8(package_missing_message(
          python_, QString::fromLatin1(kPackage), QStringLiteral("choose the built-in speech engine in Settings > TTS"))));
    }
    throw std::runtime_error(e.what());
  } catch (const WorkerStopped &e) {
    throw TaskCancelledError(std::string("Task cancelled: ") + e.what());
  }
}

// attention is sent only when set. The ping's reply is what makes load return only after the
// worker has started and run the setup request.
void QwenWorkerTtsModel::load(const QString &device, const QString &dtype, const QString &attention) {
  nlohmann::json request{{"op", "load"}, {"model", utf8(model_id_)}, {"device", utf8(device)}, {"dtype", utf8(dtype)}};
  if (!attention.isEmpty()) request["attention"] = utf8(attention);
  worker_->set_setup_request(request);
  call({{"op", "ping"}});  // starts the worker, which loads the model first
}

// Pieces append in order, but a piece whose seq is 0 or missing clears what came before, so after
// a restart pieces 0,1,0,1,2 leave only the second run's three. The rate is taken from each piece
// and then from the final reply; a rate still not positive throws.
GeneratedAudio QwenWorkerTtsModel::generate(nlohmann::json request) {
  GeneratedAudio audio;
  auto collect = [&audio](const WorkerMessage &message) {
    if (message.header.value("seq", 0LL) == 0) audio.samples.clear();  // a retry after a restart starts over
    audio.sample_rate_hz = message.header.value("sample_rate", audio.sample_rate_hz);
    audio.samples.insert(audio.samples.end(), message.samples.begin(), message.samples.end());
  };
  const nlohmann::json result = call(std::move(request), collect);
  audio.sample_rate_hz = result.value("sample_rate", audio.sample_rate_hz);
  if (audio.sample_rate_hz <= 0) throw std::runtime_error("The model returned audio without a sample rate");
  return audio;
}

GeneratedAudio QwenWorkerTtsModel::generate_custom_voice(const QString &text, const QString &language,
                                                         const QString &speaker, const std::optional<QString> &instruct) {
  return generate({{"op", "generate_custom_voice"}, {"text", utf8(text)}, {"language", utf8(language)},
                   {"speaker", utf8(speaker)},
                   {"instruct", instruct ? nlohmann::json(utf8(*instruct)) : nlohmann::json(nullptr)}});
}

GeneratedAudio QwenWorkerTtsModel::generate_voice_design(const QString &text, const QString &language,
                                                         const QString &instruct, int variant) {
  return generate({{"op", "generate_voice_design"}, {"text", utf8(text)}, {"language", utf8(language)},
                   {"instruct", utf8(instruct)}, {"variant", variant}});
}

// Only the first prompt item is sent; an empty list throws before the worker is asked.
GeneratedAudio QwenWorkerTtsModel::generate_voice_clone(const QString &text, const QString &language,
                                                        const std::vector<VoiceClonePromptItem> &voice_clone_prompt) {
  if (voice_clone_prompt.empty()) throw std::runtime_error("Voice cloning requires ref_audio path or voice_clone_prompt");
  return generate({{"op", "generate_voice_clone"}, {"text", utf8(text)}, {"language", utf8(language)},
                   {"prompt", prompt_to_json(voice_clone_prompt.front())}});
}

// The recording path is made absolute so the worker, a separate process, does not resolve it
// against its own working directory.
GeneratedAudio QwenWorkerTtsModel::generate_voice_clone(const QString &text, const QString &language,
                                                        const QString &ref_audio, const QString &ref_text,
                                                        bool x_vector_only_mode) {
  return generate({{"op", "generate_voice_clone"}, {"text", utf8(text)}, {"language", utf8(language)},
                   {"ref_audio", utf8(QFileInfo(ref_audio).absoluteFilePath())}, {"ref_text", utf8(ref_text)},
                   {"x_vector_only_mode", x_vector_only_mode}});
}

// Decided by the last path segment, so a hub id "org/X-Base" and a local folder ending in "X-Base"
// both qualify.
bool QwenWorkerTtsModel::supports_voice_clone_prompt() const {
  return model_id_.section(QLatin1Char('/'), -1).endsWith(QLatin1String("-Base"));
}

VoiceClonePromptItem QwenWorkerTtsModel::create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) {
  const nlohmann::json result = call({{"op", "create_voice_clone_prompt"},
                                      {"ref_audio", utf8(QFileInfo(ref_audio).absoluteFilePath())},
                                      {"ref_text", utf8(ref_text)}});
  // A reply without "prompt" gives JSON null, which prompt_from_json rejects.
  return prompt_from_json(result.value("prompt", nlohmann::json()));
}

VoiceClonePromptItem QwenWorkerTtsModel::create_voice_clone_prompt(const std::vector<float> &samples,
                                                                   int sample_rate_hz, const QString &ref_text) {
  // The package reads recordings from files: hand it one.
  QTemporaryDir folder;
  if (!folder.isValid()) throw std::runtime_error("Cannot create a temporary folder for the reference recording");
  // The temporary folder and its WAV are removed when folder leaves scope, after the synchronous
  // call below has returned.
  const QString path = folder.filePath(QStringLiteral("reference.wav"));
  QString error;
  if (!write_wav_file(path, samples, sample_rate_hz, &error))
    throw std::runtime_error(("Cannot write the reference recording: " + error).toStdString());
  return create_voice_clone_prompt(path, ref_text);
}

QwenWorkerTtsRuntime::QwenWorkerTtsRuntime(QString python, WorkerProcess::Milliseconds stop_grace)
    : python_(resolve_python_interpreter(python)), stop_grace_(stop_grace) {}

bool QwenWorkerTtsRuntime::is_available() const { return QFileInfo(worker_script_path(QString::fromLatin1(kScript))).isFile(); }

bool QwenWorkerTtsRuntime::cuda_available() const {
  return QFileInfo::exists(QStringLiteral("/proc/driver/nvidia/version"));
}

// A hub id maps to "models--org--name/snapshots" in the cache; any revision there holding
// config.json counts, and a missing snapshots folder lists nothing and gives false. Both branches
// answer true or false, never nullopt.
std::optional<bool> QwenWorkerTtsRuntime::is_model_cached(const QString &model_id) {
  if (looks_like_folder(model_id)) return QFileInfo(QDir(model_id).filePath(QStringLiteral("config.json"))).isFile();
  // models--Qwen--Qwen3-TTS-12Hz-1.7B-Base/snapshots/<revision>/config.json
  const QDir snapshots(QDir(hub_cache_folder()).filePath(QStringLiteral("models--") + QString(model_id).replace(QLatin1Char('/'), QStringLiteral("--")) +
                                                         QStringLiteral("/snapshots")));
  for (const QString &revision : snapshots.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (QFileInfo(snapshots.filePath(revision + QStringLiteral("/config.json"))).exists()) return true;
  }
  return false;
}

std::shared_ptr<TtsModel> QwenWorkerTtsRuntime::load_model(const QString &model_id_or_path, const QString &device,
                                                           const QString &dtype, const QString &attention) {
  // A folder-like id that is not a directory fails before Python is started, and the message
  // points at its parent folder.
  if (looks_like_folder(model_id_or_path) && !QFileInfo(model_id_or_path).isDir()) {
    throw std::runtime_error(
        QStringLiteral("Model folder %1 is not there. Put the Qwen3-TTS model folders in %2, or clear the model "
                       "folder in Settings > TTS to download them.")
            .arg(QDir::toNativeSeparators(model_id_or_path), QDir::toNativeSeparators(QFileInfo(model_id_or_path).path()))
            .toStdString());
  }
  WorkerLaunch launch;
  try {
    launch = python_worker_launch(python_, QString::fromLatin1(kScript), QStringLiteral("Qwen3-TTS worker"),
                                  QStringLiteral("QwenTTSWorker"));
  } catch (const WorkerStartError &e) {
    throw std::runtime_error(e.what());
  }
  // The model owns the worker; the raw pointer put in loading_ is erased on both the success and
  // the failure path before the model can be destroyed, so cancel_loads only reaches live workers.
  auto model = std::make_shared<QwenWorkerTtsModel>(model_id_or_path, python_,
                                                    std::make_unique<WorkerProcess>(std::move(launch), stop_grace_));
  WorkerProcess *worker = &model->worker();
  {
    std::lock_guard lock(loading_mutex_);
    loading_.insert(worker);
  }
  try {
    // While this runs, cancel_loads on another thread can stop the worker.
    model->load(device, dtype, attention);
  } catch (...) {
    std::lock_guard lock(loading_mutex_);
    loading_.erase(worker);
    throw;
  }
  std::lock_guard lock(loading_mutex_);
  loading_.erase(worker);
  return model;
}

void QwenWorkerTtsRuntime::cancel_loads() {
  std::lock_guard lock(loading_mutex_);
  // Only stops the workers; their entries are removed by load_model as each load ends.
  for (WorkerProcess *worker : loading_) worker->stop();
}

}  // namespace ondrel
