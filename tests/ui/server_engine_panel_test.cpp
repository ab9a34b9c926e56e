// The server part of the settings dialog's Engines group: the addresses and
// models round-trip through the settings, the API key never reaches
// settings.json, the dialog says when the secret store cannot keep a key, and
// "Test connection" says what it found or what failed without freezing the
// window. With ONDREL_SCREENSHOT set, the TTS tab is saved as a picture there.
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/stand_in_speech_server.h"
#include "support/temp_root.h"
#include "ui/components/server_engine_panel.h"
#include "ui/components/settings_dialog.h"

namespace ondrel {
namespace {

// Finds a child widget by object name. EXPECT_NE records a failure but still returns nullptr, so
// callers check the results with ASSERT_TRUE before using them.
template <typename T>
T *child(QWidget &dialog, const char *name) {
  T *found = dialog.findChild<T *>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

class ServerEnginePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session bus, as on a server or in CI: the secret store is not there.
    saved_bus_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // An address pointing at a path that does not exist makes any session-bus connection fail.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ondrel-test-bus");
    // With no key in the environment, the key field is used, except where a test sets the variable
    // itself.
    qunsetenv("ONDREL_SERVER_API_KEY");
    settings_ = std::make_shared<AppSettings>(AppSettings::create());
    // The settings point at the temporary root, so the dialog reads and writes nothing outside it.
    settings_->config_directory = root_.file(QStringLiteral("config"));
  }
  void TearDown() override {
    // Restores the bus address and clears the key so later tests in the same process start from
    // the same environment.
    qputenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_);
    qunsetenv("ONDREL_SERVER_API_KEY");
  }

  test::TempAppRoot root_;
  QByteArray saved_bus_;
  std::shared_ptr<AppSettings> settings_;
};

TEST_F(ServerEnginePanelTest, AddressesAndModelsRoundTripAndTheKeyStaysOutOfTheSettings) {
  // The settings are filled before the dialog is built, and the dialog shows them from the start.
  settings_->tts_engine = QStringLiteral("server");
  settings_->tts_server_url = QStringLiteral("http://gpu-box:8000/v1");
  settings_->tts_server_model = QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice");
  QWidget window;
  SettingsDialog dialog(settings_, &window);
  auto *engine = child<QComboBox>(dialog, "tts_engine_combo");
  auto *url = child<QLineEdit>(dialog, "tts_server_url_edit");
  auto *model = child<QLineEdit>(dialog, "tts_server_model_edit");
  auto *recognition = child<QComboBox>(dialog, "recognition_engine_combo");
  auto *recognition_url = child<QLineEdit>(dialog, "recognition_server_url_edit");
  auto *key = child<QLineEdit>(dialog, "server_api_key_edit");
  // child only records a missing widget, so the test stops here before dereferencing one.
  ASSERT_TRUE(engine && url && model && recognition && recognition_url && key);
  EXPECT_EQ(engine->currentText(), QStringLiteral("Speech server (OpenAI-compatible)"));
  EXPECT_EQ(url->text(), QStringLiteral("http://gpu-box:8000/v1"));
  EXPECT_EQ(model->text(), QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);

  // The recognition engine is chosen by item data, not by its visible text.
  recognition->setCurrentIndex(recognition->findData(QStringLiteral("server")));
  // The spaces around the address are trimmed by get_current_settings.
  recognition_url->setText(QStringLiteral("  https://whisper.example/v1 "));
  // The key is typed key by key into the password field, as a user would enter it.
  QTest::keyClicks(key, QStringLiteral("sk-typed-in-the-dialog"));
  const AppSettings stored = dialog.get_current_settings();
  EXPECT_EQ(stored.recognition_engine, QStringLiteral("server"));
  EXPECT_EQ(stored.recognition_server_url, QStringLiteral("https://whisper.example/v1"));
  EXPECT_EQ(stored.tts_server_model, QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  // dump() gives the settings' JSON text; the typed key must not appear anywhere in it.
  EXPECT_EQ(stored.to_dict().dump().find("sk-typed-in-the-dialog"), std::string::npos);
  // from_dict reads the saved address back unchanged.
  EXPECT_EQ(AppSettings::from_dict(stored.to_dict()).recognition_server_url, QStringLiteral("https://whisper.example/v1"));

  // Without a secret store the dialog says the key cannot be kept, and how to give one instead.
  auto *note = child<QLabel>(dialog, "server_api_key_note");
  ASSERT_TRUE(note);
  // The note is polled rather than read once, because its text may still change after the dialog
  // is built.
  EXPECT_TRUE(test::process_events_until([&] { return note->text().contains(QStringLiteral("cannot be saved")); }))
      << note->text().toStdString();
  EXPECT_TRUE(note->text().contains(QStringLiteral("ONDREL_SERVER_API_KEY")));

  if (const QByteArray shot = qgetenv("ONDREL_SCREENSHOT"); !shot.isEmpty()) {
    dialog.navigate_to_custom_emotion();  // opens the TTS tab
    dialog.resize(760, 1000);
    dialog.show();
    QTest::qWait(300);
    dialog.grab().save(QString::fromLocal8Bit(shot));
  }
}

TEST_F(ServerEnginePanelTest, TestConnectionSaysWhatItFoundOrWhatFailed) {
  // The key is set in the environment before the panel is built; the panel then disables its key
  // field.
  qputenv("ONDREL_SERVER_API_KEY", "sk-from-env");
  // The server only accepts this key and offers these two voices.
  test::StandInSpeechServer server({QStringLiteral("--key"), QStringLiteral("sk-from-env"), QStringLiteral("--voices"),
                                    QStringLiteral("vivian"), QStringLiteral("ryan")});
  ASSERT_TRUE(server.started());
  QWidget host;
  // The panel is built directly on a form layout in a plain host widget, without the settings
  // dialog.
  ServerEnginePanel panel(new QFormLayout(&host), &host);
  auto *key = child<QLineEdit>(host, "server_api_key_edit");
  auto *note = child<QLabel>(host, "server_api_key_note");
  ASSERT_TRUE(key && note);
  EXPECT_FALSE(key->isEnabled()) << "the environment's key is used as it stands";
  EXPECT_TRUE(note->text().contains(QStringLiteral("environment variable ONDREL_SERVER_API_KEY")));

  auto *url = child<QLineEdit>(host, "tts_server_url_edit");
  auto *model = child<QLineEdit>(host, "tts_server_model_edit");
  auto *button = child<QPushButton>(host, "test_connection_button");
  auto *result = child<QLabel>(host, "test_connection_result");
  ASSERT_TRUE(url && model && button && result);
  // Clicks Test connection and runs events until test_finished arrives, waiting up to 30 seconds.
  // It then checks the result label shows the same summary. The connection is dropped so later
  // clicks cannot write to this call's local variables.
  auto test_now = [&] {
    QString summary;
    bool finished = false;
    auto connection = QObject::connect(&panel, &ServerEnginePanel::test_finished, [&](const QString &text) {
      summary = text;
      finished = true;
    });
    button->click();
    EXPECT_TRUE(test::process_events_until([&] { return finished; }, std::chrono::seconds(30)));
    QObject::disconnect(connection);
    EXPECT_EQ(result->text(), summary);
    return summary;
  };

  url->setText(server.base_url());
  model->setText(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"));
  const QString found = test_now();
  EXPECT_TRUE(found.contains(QStringLiteral("answers"))) << found.toStdString();
  EXPECT_TRUE(found.contains(QStringLiteral("Model: Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice is served."))) << found.toStdString();
  EXPECT_TRUE(found.contains(QStringLiteral("Voices: vivian, ryan."))) << found.toStdString();
  // The server recorded the /models request; its Authorization header carries the environment key
  // as a bearer token.
  EXPECT_EQ(server.requests("/models").at(0)["authorization"], "Bearer sk-from-env");

  // A model the server does not list is named in the summary.
  model->setText(QStringLiteral("another-model"));
  EXPECT_TRUE(test_now().contains(QStringLiteral("The model 'another-model' is not among the served ones")));

  // Changing the variable after the panel was built still takes effect, so the key is read again
  // for each test.
  qputenv("ONDREL_SERVER_API_KEY", "sk-wrong");
  EXPECT_TRUE(test_now().contains(QStringLiteral("refused the request (401 Unauthorized: Invalid API key)")));

  // An address without a scheme is refused with a message saying so.
  url->setText(QStringLiteral("gpu-box:8000"));
  EXPECT_TRUE(test_now().contains(QStringLiteral("does not start with http:// or https://")));
}

}  // namespace
}  // namespace ondrel
