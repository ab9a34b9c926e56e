#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ondrel {

MainWindow::MainWindow(VoiceProfileManager *, std::shared_ptr<AppSettings> settings, AudioCoordinator *,
                       QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Ondrel"));
  setAccessibleName(QStringLiteral("Ondrel main window"));
  setWindowFlag(Qt::WindowStaysOnTopHint, settings ? settings->always_on_top : true);
  if (settings) setWindowOpacity(std::max(0.2, settings->window_transparency));
  resize(420, 120);
  auto *layout = new QVBoxLayout(this);
  text_input_ = new QLineEdit(this);
  text_input_->setObjectName(QStringLiteral("TextInput"));
  text_input_->setAccessibleName(QStringLiteral("Text to speak"));
  text_input_->setPlaceholderText(QStringLiteral("Type text to speak..."));
  auto *row = new QHBoxLayout();
  voice_label_ = new QLabel(QStringLiteral("No voice"), this);
  voice_label_->setAccessibleName(QStringLiteral("Current voice"));
  replay_button_ = new QPushButton(QStringLiteral("Replay"), this);
  replay_button_->setAccessibleName(QStringLiteral("Replay last speech"));
  replay_button_->setEnabled(false);
  tts_indicator_ = new QLabel(this);
  tts_indicator_->setAccessibleName(QStringLiteral("TTS status"));
  row->addWidget(voice_label_, 1);
  row->addWidget(tts_indicator_);
  row->addWidget(replay_button_);
  status_label_ = new QLabel(QStringLiteral("Ready"), this);
  status_label_->setObjectName(QStringLiteral("StatusLabel"));
  status_label_->setAccessibleName(QStringLiteral("Status"));
  layout->addWidget(text_input_);
  layout->addLayout(row);
  layout->addWidget(status_label_);
  connect(text_input_, &QLineEdit::returnPressed, this, [this] {
    const QString text = text_input_->text().trimmed();
    if (!text.isEmpty()) Q_EMIT text_generate_requested(text);
  });
  connect(replay_button_, &QPushButton::clicked, this, &MainWindow::replay_last_requested);
}

void MainWindow::focus_text_input() { text_input_->setFocus(Qt::OtherFocusReason); }

void MainWindow::add_service_indicator(const QString &name) { tts_indicator_->setText(name); }

void MainWindow::update_service_status(const QString &name, const ServiceStatusInfo &info) {
  tts_indicator_->setText(name + QStringLiteral(": ") + info.status_display());
  tts_indicator_->setStyleSheet(QStringLiteral("color: %1").arg(info.status_color()));
  if (info.health_status == ServiceHealthStatus::ERROR) set_generation_status(QStringLiteral("TTS Unavailable"), false);
}

void MainWindow::set_generation_status(const QString &text, bool) { status_label_->setText(text); }
QString MainWindow::status_text() const { return status_label_->text(); }
void MainWindow::update_voice_label(const QString &name) { voice_label_->setText(name); }
void MainWindow::update_voice_emotions(const QStringList &, const QString &voice_name) { update_voice_label(voice_name); }
void MainWindow::set_replay_enabled(bool enabled) { replay_button_->setEnabled(enabled); }

void MainWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  Q_EMIT shown();
}

}  // namespace ondrel
