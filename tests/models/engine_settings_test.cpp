// The engine fields of the settings: defaults that keep the built-in engines,
// older files without them, and values this program cannot use.
#include <gtest/gtest.h>

#include "engines/engine_choice.h"
#include "models/app_settings.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

// Checks two cases. A dict from before the engine keys existed yields the built-in defaults, and
// values set on a new object survive to_dict/from_dict and reach the EngineChoice built from them.
TEST(EngineSettings, AFileWithoutThemKeepsTheBuiltInEnginesAndARoundTripKeepsChoices) {
  // Only the theme key is present, so each engine field here comes from from_dict's defaults.
  const auto old_file = AppSettings::from_dict(OrderedJson{{"ui_theme", "light"}});
  EXPECT_EQ(old_file.tts_engine, QStringLiteral("builtin"));
  EXPECT_EQ(old_file.recognition_engine, QStringLiteral("builtin"));
  EXPECT_EQ(old_file.python_interpreter, QStringLiteral("python3"));
  EXPECT_EQ(old_file.tts_models_directory, QString());

  auto chosen = AppSettings::create();
  chosen.tts_engine = QStringLiteral("qwen3");
  chosen.recognition_engine = QStringLiteral("whisper");
  chosen.python_interpreter = QStringLiteral("/opt/venv/bin/python");
  chosen.tts_models_directory = QStringLiteral("/data/qwen models");
  const auto copy = AppSettings::from_dict(chosen.to_dict());
  // Comparing whole dicts catches any field that to_dict writes but from_dict drops or changes.
  EXPECT_EQ(copy.to_dict(), chosen.to_dict());
  const EngineChoice engines = engine_choice_from_settings(copy);
  EXPECT_EQ(engines.tts_engine, QStringLiteral("qwen3"));
  EXPECT_EQ(engines.recognition_engine, QStringLiteral("whisper"));
  EXPECT_EQ(engines.python, QStringLiteral("/opt/venv/bin/python"));
  // For a non-built-in speech engine the stored folder comes back unchanged, space and all.
  EXPECT_EQ(tts_models_path(engines), QStringLiteral("/data/qwen models"));
  // Only the speech engine differs from the copy above, so the engine alone explains the empty
  // path.
  EngineChoice builtin = engines;
  builtin.tts_engine = EngineChoice::BUILTIN;
  EXPECT_EQ(tts_models_path(builtin), QString());  // the local voices read no model folders
}

// Server engines must round-trip their URL and model and come out of the endpoint helpers. Files
// that predate those fields still keep their engine choice.
TEST(EngineSettings, TheServerEnginesKeepTheirAddressesAndOlderFilesKeepTheirEngines) {
  // A file from before the servers: its engines stay, the server fields are empty.
  const auto older = AppSettings::from_dict(OrderedJson{{"tts_engine", "qwen3"}, {"recognition_engine", "whisper"}});
  EXPECT_EQ(older.tts_engine, QStringLiteral("qwen3"));
  EXPECT_EQ(older.recognition_engine, QStringLiteral("whisper"));
  EXPECT_TRUE(older.tts_server_url.isEmpty());
  EXPECT_TRUE(older.recognition_server_model.isEmpty());

  auto chosen = AppSettings::create();
  chosen.tts_engine = QStringLiteral("server");
  chosen.recognition_engine = QStringLiteral("server");
  chosen.tts_server_url = QStringLiteral("http://gpu-box:8000/v1");
  chosen.tts_server_model = QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice");
  chosen.recognition_server_url = QStringLiteral("https://whisper.example/v1");
  chosen.recognition_server_model = QStringLiteral("whisper-1");
  // The values set here draw no warning, so validate leaves them as they are before the round
  // trip.
  EXPECT_TRUE(chosen.validate().warnings.isEmpty());
  auto copy = AppSettings::from_dict(chosen.to_dict());
  EXPECT_EQ(copy.to_dict(), chosen.to_dict());
  EXPECT_EQ(copy.validate().warnings.size(), 0);
  EXPECT_EQ(copy.tts_engine, QStringLiteral("server"));
  const EngineChoice engines = engine_choice_from_settings(copy);
  EXPECT_EQ(tts_server_endpoint(engines).base_url, QStringLiteral("http://gpu-box:8000/v1"));
  EXPECT_EQ(tts_server_endpoint(engines).model, QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  EXPECT_EQ(recognition_server_endpoint(engines).base_url, QStringLiteral("https://whisper.example/v1"));
  EXPECT_EQ(recognition_server_endpoint(engines).model, QStringLiteral("whisper-1"));
  EXPECT_EQ(tts_models_path(engines), QString());  // a server reads no local model folders

  // A server field of the wrong type is dropped when read, not stored back.
  auto mistyped = AppSettings::from_dict(OrderedJson{{"tts_server_url", 8000}});
  // A number where text belongs does not make the settings invalid.
  EXPECT_TRUE(mistyped.validate().is_valid);
  // to_dict writes an empty string, not the number that was read.
  EXPECT_EQ(mistyped.to_dict()["tts_server_url"], "");
}

// Each case stores one unusable value: an unknown name, whitespace only, or the wrong JSON type.
// from_dict and validate must then leave the field's default.
TEST(EngineSettings, UnusableValuesFallBackWithAWarning) {
  struct Case {
    const char *field;
    OrderedJson stored;
    QString expected;
  };
  const Case cases[] = {
      {"tts_engine", "qwen4", QStringLiteral("builtin")},
      {"tts_engine", 3, QStringLiteral("builtin")},
      {"recognition_engine", "vosk", QStringLiteral("builtin")},
      {"python_interpreter", "  ", QStringLiteral("python3")},
      {"python_interpreter", false, QStringLiteral("python3")},
      {"tts_models_directory", OrderedJson::array(), QString()},
  };
  for (const Case &c : cases) {
    // The field is the only key, so every other field keeps its default and cannot sway the
    // result.
    auto settings = AppSettings::from_dict(OrderedJson{{c.field, c.stored}});
    const auto result = settings.validate();
    EXPECT_TRUE(result.is_valid) << c.field << " " << c.stored.dump();
    const auto map = settings.to_dict();
    // get<std::string> throws unless to_dict wrote text, so each fallback must also be stored as a
    // string.
    EXPECT_EQ(QString::fromStdString(map[c.field].get<std::string>()), c.expected) << c.field << " " << c.stored.dump();
  }
  // Set in code, not read from a file, so the replacement and its warning come from validate
  // itself.
  AppSettings edited;
  edited.tts_engine = QStringLiteral("qwen4");
  const auto result = edited.validate();
  // ASSERT stops here, so the index below is never read from an empty list.
  ASSERT_EQ(result.warnings.size(), 1);
  EXPECT_EQ(result.warnings[0].field, QStringLiteral("tts_engine"));
  EXPECT_EQ(result.warnings[0].message, QStringLiteral("Unknown engine 'qwen4' for tts_engine, using 'builtin'"));
  // validate replaces the value in place as well as warning about it.
  EXPECT_EQ(edited.tts_engine, QStringLiteral("builtin"));
}

}  // namespace
}  // namespace ondrel
