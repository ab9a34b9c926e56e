/*
 * Refuses a non-English language before anything is loaded, then opens the separate PocketSphinx
 * library and creates the decoder object the first time an instance transcribes, passing each call
 * on to it. The library is opened at most once per process and shared by every instance through a
 * static DecoderLibrary that holds either the create function or an error text. A failed open is
 * not retried: each later call rethrows the same error. The decoder object stays in decoder_, so
 * the model it loads serves all later calls of the same instance.
 */
#include "engines/recognition/pocketsphinx_recognizer.h"

#include <mutex>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include "engines/recognition/pocketsphinx/pocketsphinx_abi.h"
#include "platform/companion_library.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// QLocale gives C or AnyLanguage for a code it does not know, so an empty name lets check_language
// quote the raw code instead; "de" gives "German".
QString language_name(const QString &code) {
  const QLocale::Language language = QLocale(code).language();
  if (language == QLocale::C || language == QLocale::AnyLanguage) return {};
  return QLocale::languageToString(language);
}

// After initialisation exactly one of the two is set: create is non-null with an empty error, or
// create is null and error says why.
struct DecoderLibrary {
  ondrel_pocketsphinx_create_fn create = nullptr;
  QString error;
};

// Opened once, on the first transcription; it sits beside the core library
// (or on the loader's search path).
const DecoderLibrary &decoder_library() {
  static DecoderLibrary library;
  static std::once_flag once;
  // Concurrent first callers wait here until the one running the lambda finishes, so none sees a
  // half-filled library.
  std::call_once(once, [] {
    const CompanionLibrary opened = CompanionLibrary::open(QStringLiteral("ondrel_pocketsphinx"));
    if (!opened.is_open()) {
      library.error = QStringLiteral("The built-in speech recogniser could not be loaded (%1)").arg(opened.error());
      return;
    }
    // The symbol is cast to the signature declared in pocketsphinx_abi.h; the exported function
    // must keep that exact signature.
    library.create = reinterpret_cast<ondrel_pocketsphinx_create_fn>(opened.symbol("ondrel_pocketsphinx_create"));
    if (!library.create) library.error = QStringLiteral("The built-in speech recogniser's library is incomplete");
  });
  return library;
}

}  // namespace

QString PocketSphinxRecognizer::default_model_folder() {
  // A portable folder carries its own copy of the model (Windows has no system one).
  const QString bundled = get_resource_path(QStringLiteral("pocketsphinx/model/en-us"));
  // The system folder is returned without checking it; a missing model is reported when the
  // decoder loads it.
  if (QFileInfo(bundled).isDir()) return bundled;
  return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketSphinxRecognizer::PocketSphinxRecognizer(QString model_folder) : model_folder_(std::move(model_folder)) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

void PocketSphinxRecognizer::check_language(const QString &language) {
  const QString code = language.trimmed().toLower();
  if (code.isEmpty()) return;
  // Only the part before the first '-' or '_' is compared, case-insensitively: "en-US" and "EN_gb"
  // pass, "de-AT" gives base "de" and the message names German ("de-AT").
  const QString base = code.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0);
  if (base == QStringLiteral("en") || base == QStringLiteral("eng") || base == QStringLiteral("english")) return;
  const QString name = language_name(base);
  const QString named = name.isEmpty() ? QStringLiteral("\"%1\"").arg(language.trimmed())
                                       : QStringLiteral("%1 (\"%2\")").arg(name, language.trimmed());
  throw RecognitionError(
      QStringLiteral("The built-in recogniser understands only English and cannot transcribe %1. Choose an English "
                     "recording, or leave the language empty.")
          .arg(named));
}

RecognitionOutcome PocketSphinxRecognizer::transcribe(const RecognitionRequest &request,
                                                      const RecognitionHooks &hooks) {
  check_language(request.language);
  if (!decoder_) {
    const DecoderLibrary &library = decoder_library();
    if (!library.error.isEmpty()) throw RecognitionError(library.error);
    // decoder_ takes ownership of the object that create allocates.
    decoder_.reset(library.create(model_folder_));
  }
  return decoder_->transcribe(request, hooks);
}

}  // namespace ondrel
