#include "ui/components/server_engine_panel.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include "engines/server/server_api_key.h"
#include "engines/server/server_probe.h"
#include "models/app_settings.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

QLineEdit *make_edit(QWidget *parent, const char *name, const QString &placeholder) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setPlaceholderText(placeholder);
  return edit;
}

}  // namespace

ServerEnginePanel::ServerEnginePanel(QFormLayout *form, QObject *parent) : QObject(parent) {
  setObjectName(QStringLiteral("server_engine_panel"));
  QWidget *host = form->parentWidget();
  tts_url_ = make_edit(host, "tts_server_url_edit", QStringLiteral("http://gpu-box:8000/v1"));
  form->addRow(QStringLiteral("Speech Server:"), tts_url_);
  tts_model_ = make_edit(host, "tts_server_model_edit", QStringLiteral("Empty: the server's own model"));
  form->addRow(QStringLiteral("Speech Model:"), tts_model_);
  recognition_url_ = make_edit(host, "recognition_server_url_edit", QStringLiteral("http://gpu-box:8001/v1"));
  form->addRow(QStringLiteral("Transcription Server:"), recognition_url_);
  recognition_model_ = make_edit(host, "recognition_server_model_edit", QStringLiteral("Empty: the server's own model"));
  form->addRow(QStringLiteral("Transcription Model:"), recognition_model_);
  api_key_ = make_edit(host, "server_api_key_edit", QStringLiteral("Empty: no key"));
  api_key_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("API Key:"), api_key_);
  key_note_ = new QLabel(host);
  key_note_->setObjectName(QStringLiteral("server_api_key_note"));
  key_note_->setWordWrap(true);
  form->addRow(key_note_);
  test_button_ = new QPushButton(QStringLiteral("Test connection"), host);
  test_button_->setObjectName(QStringLiteral("test_connection_button"));
  test_button_->setAutoDefault(false);
  form->addRow(test_button_);
  test_result_ = new QLabel(host);
  test_result_->setObjectName(QStringLiteral("test_connection_result"));
  test_result_->setWordWrap(true);
  test_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(test_result_);

  connect(api_key_, &QLineEdit::textEdited, this, [this] { key_edited_ = true; });
  connect(test_button_, &QPushButton::clicked, this, &ServerEnginePanel::on_test_clicked);
  show_key_state();
}

void ServerEnginePanel::show_key_state() {
  if (qEnvironmentVariableIsSet(kServerApiKeyVariable)) {
    api_key_->setEnabled(false);
    api_key_->setPlaceholderText(QStringLiteral("Set by the environment"));
    key_note_->setText(QStringLiteral("The key comes from the environment variable %1.").arg(QString::fromLatin1(kServerApiKeyVariable)));
    return;
  }
  key_note_->setText(QStringLiteral("The key is kept in the system's secret store, never in the settings file."));
  QPointer<ServerEnginePanel> self(this);
  check_stored_server_api_key(this, [self](bool stored, const QString &problem) {
    if (!self) return;
    if (!problem.isEmpty()) {
      self->store_usable_ = false;
      self->key_note_->setText(
          QStringLiteral("⚠ The key cannot be saved: %1. A key typed here is used for \"Test connection\" only; "
                         "set the environment variable %2 to use one for speech.")
              .arg(problem, QString::fromLatin1(kServerApiKeyVariable)));
      return;
    }
    if (stored && !self->key_edited_) self->api_key_->setPlaceholderText(QStringLiteral("A key is stored (type to replace it)"));
  });
}

void ServerEnginePanel::load(const AppSettings &settings) {
  tts_url_->setText(settings.tts_server_url);
  tts_model_->setText(settings.tts_server_model);
  recognition_url_->setText(settings.recognition_server_url);
  recognition_model_->setText(settings.recognition_server_model);
}

void ServerEnginePanel::store(AppSettings &settings) const {
  settings.tts_server_url = tts_url_->text().trimmed();
  settings.tts_server_model = tts_model_->text().trimmed();
  settings.recognition_server_url = recognition_url_->text().trimmed();
  settings.recognition_server_model = recognition_model_->text().trimmed();
}

void ServerEnginePanel::save_api_key() {
  if (!key_edited_ || !store_usable_ || qEnvironmentVariableIsSet(kServerApiKeyVariable)) return;
  key_edited_ = false;
  store_server_api_key(api_key_->text(), QCoreApplication::instance(), [](const QString &problem) {
    if (!problem.isEmpty()) get_logger("ServerEnginePanel")->warn("The API key was not saved: {}", problem);
  });
}

void ServerEnginePanel::on_test_clicked() {
  struct Target {
    ServerEndpoint endpoint;
    bool speech = true;
  };
  std::vector<Target> targets;
  const QString typed_key = key_edited_ ? api_key_->text().trimmed() : QString();
  const bool use_typed = key_edited_ && !qEnvironmentVariableIsSet(kServerApiKeyVariable);
  auto key = [typed_key, use_typed]() { return use_typed ? typed_key : read_server_api_key().key; };
  auto add = [&](QLineEdit *url, QLineEdit *model, bool speech) {
    if (url->text().trimmed().isEmpty()) return;
    ServerEndpoint endpoint;
    endpoint.base_url = url->text().trimmed();
    endpoint.model = model->text().trimmed();
    endpoint.api_key = key;
    targets.push_back({endpoint, speech});
  };
  add(tts_url_, tts_model_, true);
  add(recognition_url_, recognition_model_, false);
  if (targets.empty()) {
    test_result_->setText(QStringLiteral("Enter a server address first."));
    Q_EMIT test_finished(test_result_->text());
    return;
  }
  testing_ = true;
  test_button_->setEnabled(false);
  test_result_->setText(QStringLiteral("Testing..."));
  auto *watcher = new QFutureWatcher<QString>(this);
  connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
    testing_ = false;
    test_button_->setEnabled(true);
    test_result_->setText(watcher->result());
    watcher->deleteLater();
    Q_EMIT test_finished(test_result_->text());
  });
  watcher->setFuture(QtConcurrent::run([targets]() {
    QStringList parts;
    for (const Target &target : targets) {
      const QString role = target.speech ? QStringLiteral("speech server") : QStringLiteral("transcription server");
      parts << probe_server(target.endpoint, target.speech).summary(role, target.endpoint);
    }
    return parts.join(QStringLiteral("\n\n"));
  }));
}

}  // namespace ondrel
