/*
 * Builds a group box of form rows for the spoken history, sending text to a chatbox over OSC, a
 * live captions file and the phrase hotkeys, and copies their values to and from AppSettings. The
 * constructor creates every widget and connects the two feature check boxes to update_enabled, so
 * the host and port rows, and the file and clear-time rows, can be edited only while their check
 * box is on. load fills the widgets from settings and store writes them back, with fallbacks for a
 * blank host or file name. update_enabled runs again at the end of load because setChecked emits
 * toggled only when the state actually changes.
 */
#include "ui/components/streaming_settings_group.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "models/app_settings.h"

namespace ondrel {

StreamingSettingsGroup::StreamingSettingsGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Streaming, Games and Calls"), parent) {
  setObjectName(QStringLiteral("streaming_group"));
  auto *form = new QFormLayout(this);
  keep_history_ = new QCheckBox(QStringLiteral("Keep a history of what was spoken (Ctrl+H)"), this);
  keep_history_->setObjectName(QStringLiteral("keep_history_check"));
  form->addRow(keep_history_);

  chatbox_ = new QCheckBox(QStringLiteral("Send text to VRChat's chatbox"), this);
  chatbox_->setObjectName(QStringLiteral("vrchat_chatbox_check"));
  form->addRow(chatbox_);
  auto *osc_row = new QHBoxLayout;
  osc_host_ = new QLineEdit(this);
  osc_host_->setObjectName(QStringLiteral("vrchat_osc_host_edit"));
  osc_port_ = new QSpinBox(this);
  osc_port_->setObjectName(QStringLiteral("vrchat_osc_port_spin"));
  // Ports outside 1–65535 cannot be entered; the spin box clamps them.
  osc_port_->setRange(1, 65535);
  osc_row->addWidget(osc_host_, 1);
  osc_row->addWidget(osc_port_);
  form->addRow(QStringLiteral("OSC address:"), osc_row);

  captions_ = new QCheckBox(QStringLiteral("Write live captions to a file (for OBS)"), this);
  captions_->setObjectName(QStringLiteral("stream_captions_check"));
  form->addRow(captions_);
  auto *file_row = new QHBoxLayout;
  captions_file_ = new QLineEdit(this);
  captions_file_->setObjectName(QStringLiteral("stream_captions_file_edit"));
  auto *browse = new QPushButton(QStringLiteral("Browse..."), this);
  browse->setObjectName(QStringLiteral("stream_captions_browse_button"));
  file_row->addWidget(captions_file_, 1);
  file_row->addWidget(browse);
  form->addRow(QStringLiteral("Captions file:"), file_row);
  captions_clear_ = new QDoubleSpinBox(this);
  captions_clear_->setObjectName(QStringLiteral("stream_captions_clear_spin"));
  // Seconds from 0 to 600 in steps shown to one decimal; the spin box clamps anything outside that
  // range.
  captions_clear_->setRange(0.0, 600.0);
  captions_clear_->setDecimals(1);
  captions_clear_->setSuffix(QStringLiteral(" s"));
  form->addRow(QStringLiteral("Empty the captions after:"), captions_clear_);

  phrase_hotkeys_ = new QCheckBox(QStringLiteral("Ctrl+Alt+1 ... Ctrl+Alt+9 speak the first nine Quick Speak "
                                                 "phrases from any program"),
                                  this);
  phrase_hotkeys_->setObjectName(QStringLiteral("phrase_hotkeys_check"));
  form->addRow(phrase_hotkeys_);

  connect(chatbox_, &QCheckBox::toggled, this, &StreamingSettingsGroup::update_enabled);
  connect(captions_, &QCheckBox::toggled, this, &StreamingSettingsGroup::update_enabled);
  // The save dialog starts at the current field text; cancelling returns an empty path, which
  // leaves the field as it was.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Captions file"), captions_file_->text(),
                                                      QStringLiteral("Text (*.txt)"));
    if (!path.isEmpty()) captions_file_->setText(path);
  });
  // Sets the starting enabled state: both check boxes start unchecked, so their dependent rows
  // start disabled.
  update_enabled();
}

void StreamingSettingsGroup::update_enabled() {
  osc_host_->setEnabled(chatbox_->isChecked());
  osc_port_->setEnabled(chatbox_->isChecked());
  captions_file_->setEnabled(captions_->isChecked());
  captions_clear_->setEnabled(captions_->isChecked());
}

void StreamingSettingsGroup::load(const AppSettings &settings) {
  keep_history_->setChecked(settings.keep_speech_history);
  chatbox_->setChecked(settings.vrchat_chatbox_enabled);
  osc_host_->setText(settings.vrchat_osc_host);
  // A stored port of 0, a negative port or one above 65535 loads as 9000 rather than being clamped
  // to an edge of the spin box's range.
  osc_port_->setValue(settings.vrchat_osc_port > 0 && settings.vrchat_osc_port <= 65535 ? settings.vrchat_osc_port
                                                                                         : 9000);
  captions_->setChecked(settings.stream_captions_enabled);
  captions_file_->setText(settings.stream_captions_file);
  // A stored value outside 0–600 is clamped by the spin box, so store can write back a different
  // number than was loaded.
  captions_clear_->setValue(settings.stream_captions_clear_seconds);
  phrase_hotkeys_->setChecked(settings.phrase_hotkeys_enabled);
  update_enabled();
}

void StreamingSettingsGroup::store(AppSettings &settings) const {
  settings.keep_speech_history = keep_history_->isChecked();
  settings.vrchat_chatbox_enabled = chatbox_->isChecked();
  const QString host = osc_host_->text().trimmed();
  settings.vrchat_osc_host = host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
  settings.vrchat_osc_port = osc_port_->value();
  settings.stream_captions_enabled = captions_->isChecked();
  const QString file = captions_file_->text().trimmed();
  // A blank name becomes the relative file name captions.txt; other text is stored trimmed,
  // exactly as typed.
  settings.stream_captions_file = file.isEmpty() ? QStringLiteral("captions.txt") : file;
  settings.stream_captions_clear_seconds = captions_clear_->value();
  settings.phrase_hotkeys_enabled = phrase_hotkeys_->isChecked();
}

}  // namespace ondrel
