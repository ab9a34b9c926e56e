/*
 * Shows a modal guide to setting up a virtual microphone whose text follows the given platform:
 * two download options on Windows, or a built-in create/remove option plus a do-it-yourself option
 * elsewhere, then configuration and troubleshooting steps. The constructor stacks a heading, a
 * description, a scrolling area that holds the option group and the configuration group, and a
 * Close button. On the Linux layout the create button emits a create or a remove request depending
 * on own_present_. The outcome comes back through show_create_result and
 * set_own_microphone_present, and set_create_microphone_available decides whether the button can
 * be pressed. Link buttons open their address through the desktop and report the outcome with
 * url_opened.
 */
#include "ui/components/virtual_mic_setup_dialog.h"

#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "utils/logging.h"

namespace ondrel {
namespace {

// The logger is looked up once, on first use, and the same handle is returned after that.
auto logger() {
  static auto instance = get_logger("VirtualMicSetupDialog");
  return instance;
}

// Rich-text label that wraps and lets the user select text with the mouse; the caller's |parent|
// owns it.
QLabel *rich_label(const QString &html, QWidget *parent) {
  auto *label = new QLabel(html, parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A titled group box holding one rich label; callers add buttons to box->layout() below that
// label.
QGroupBox *group(const QString &title, const QString &html, QWidget *parent) {
  auto *box = new QGroupBox(title, parent);
  auto *layout = new QVBoxLayout(box);
  layout->addWidget(rich_label(html, box));
  return box;
}

// Fixed HTML texts, each shown through rich_label by the builders below: the description under the
// heading, the option texts inside their groups, and one configuration text per platform.
const QString kDescription = QStringLiteral(
    "A virtual microphone allows Ondrel to send generated speech directly to voice chat applications like "
    "Discord, Zoom, and Skype. Without it, your friends won't hear your generated speech.<br><br>"
    "Choose one of the options below to set up a virtual microphone:");

const QString kVbCable = QStringLiteral(
    "VB-Audio Cable is a free virtual audio cable that creates a pair of virtual audio devices. It's simple to "
    "install and works with most applications."
    "<p><b>Installation Steps:</b></p><ol>"
    "<li>Download VB-Cable from the link below</li>"
    "<li>Run the installer as Administrator</li>"
    "<li><b>Restart your computer</b> (required for the driver to load)</li>"
    "<li>Open Windows Sound settings and verify \"CABLE Input\" and \"CABLE Output\" appear</li></ol>"
    "<p><b>Voice Chat Configuration:</b></p><ul>"
    "<li>In Discord/Zoom/Skype, set your microphone to \"CABLE Output (VB-Audio Virtual Cable)\"</li>"
    "<li>In Ondrel Settings, set Virtual Microphone to \"CABLE Input (VB-Audio Virtual Cable)\"</li></ul>");

const QString kVoicemeeter = QStringLiteral(
    "Voicemeeter is a more advanced virtual audio mixer that includes virtual audio cables plus mixing "
    "capabilities. Recommended if you need more control over audio routing or want to mix multiple audio sources."
    "<p><b>Installation Steps:</b></p><ol>"
    "<li>Download Voicemeeter (or Voicemeeter Banana for more features) from the link below</li>"
    "<li>Run the installer as Administrator</li>"
    "<li><b>Restart your computer</b> (required for the driver to load)</li>"
    "<li>Open Voicemeeter and configure your audio routing</li></ol>"
    "<p><b>Voice Chat Configuration:</b></p><ul>"
    "<li>In Discord/Zoom/Skype, set your microphone to \"VoiceMeeter Output\"</li>"
    "<li>In Ondrel Settings, set Virtual Microphone to \"VoiceMeeter Input\"</li></ul>");

const QString kWindowsConfiguration = QStringLiteral(
    "<p><b>After installing a virtual audio driver:</b></p><ol>"
    "<li>Open Ondrel Settings (click the gear icon or press Ctrl+S)</li>"
    "<li>Go to the <b>Audio</b> tab</li>"
    "<li>In the \"Virtual Microphone\" dropdown, select your virtual device:<ul>"
    "<li>For VB-Cable: Select \"CABLE Input (VB-Audio Virtual Cable)\"</li>"
    "<li>For Voicemeeter: Select \"VoiceMeeter Input\"</li></ul></li>"
    "<li>Click \"Test\" to verify audio is routed correctly</li>"
    "<li>In your voice chat app, select the corresponding output as your microphone</li></ol>"
    "<p><b>Troubleshooting:</b></p><ul>"
    "<li>If devices don't appear, restart your computer after driver installation</li>"
    "<li>Make sure to select \"Input\" in Ondrel and \"Output\" in your voice chat app</li>"
    "<li>Check that the virtual audio driver is not muted in Windows Sound settings</li></ul>");

const QString kOndrelMicrophone = QStringLiteral(
    "Ondrel can create its own virtual microphone through your sound server (PulseAudio, or PipeWire with its "
    "PulseAudio service). Nothing needs to be installed and no restart is needed."
    "<p><b>What it creates:</b></p><ul>"
    "<li>\"Ondrel Virtual Cable\": an output that Ondrel plays its speech into</li>"
    "<li>\"Ondrel Microphone\": a microphone that other programs hear that speech from</li></ul>"
    "<p><b>Voice Chat Configuration:</b></p><ul>"
    "<li>In Discord/Zoom/Skype, set your microphone to \"Ondrel Microphone\"</li>"
    "<li>In Ondrel Settings, set Virtual Microphone to \"Ondrel Virtual Cable\"</li></ul>");

const QString kOwnSink = QStringLiteral(
    "Any virtual output of your sound server works as a cable: a null sink created with your sound settings "
    "tool (for example pavucontrol, Helvum or qpwgraph) or in your sound server's configuration."
    "<p><b>Voice Chat Configuration:</b></p><ul>"
    "<li>In Ondrel Settings, set Virtual Microphone to your virtual output</li>"
    "<li>In Discord/Zoom/Skype, set your microphone to that output's monitor, or to a source remapped from "
    "it</li></ul>");

const QString kLinuxConfiguration = QStringLiteral(
    "<p><b>After creating a virtual microphone:</b></p><ol>"
    "<li>Open Ondrel Settings (click the gear icon or press Ctrl+S)</li>"
    "<li>Go to the <b>Audio</b> tab</li>"
    "<li>In the \"Virtual Microphone\" dropdown, select your virtual device:<ul>"
    "<li>For the Ondrel Microphone: Select \"Ondrel Virtual Cable\"</li>"
    "<li>For a virtual output of your own: Select that output</li></ul></li>"
    "<li>Click \"Test\" to verify audio is routed correctly</li>"
    "<li>In your voice chat app, select the corresponding microphone</li></ol>"
    "<p><b>Troubleshooting:</b></p><ul>"
    "<li>If devices don't appear, check that PulseAudio or PipeWire is running</li>"
    "<li>Make sure to select the cable in Ondrel and the microphone in your voice chat app</li>"
    "<li>Check that the virtual devices are not muted in your sound settings</li></ul>");

}  // namespace

// Decided at compile time: Windows builds report WINDOWS, and every other build reports LINUX.
VirtualMicSetupDialog::Platform VirtualMicSetupDialog::running_platform() {
#ifdef Q_OS_WIN
  return Platform::WINDOWS;
#else
  return Platform::LINUX;
#endif
}

// The layout follows |platform| rather than the build, so either variant can be built on any
// system.
VirtualMicSetupDialog::VirtualMicSetupDialog(Platform platform, QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("virtual_mic_setup_dialog"));
  setWindowTitle(QStringLiteral("Virtual Microphone Setup"));
  setModal(true);
  setMinimumSize(500, 450);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);

  auto *heading = new QLabel(QStringLiteral("Virtual Microphone Not Detected"), this);
  heading->setObjectName(QStringLiteral("heading"));
  QFont heading_font = heading->font();
  heading_font.setPointSize(12);
  heading_font.setBold(true);
  heading->setFont(heading_font);
  layout->addWidget(heading);
  layout->addWidget(rich_label(kDescription, this));

  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto *content = new QWidget(scroll);
  auto *groups = new QVBoxLayout(content);
  groups->setContentsMargins(0, 0, 0, 0);
  groups->setSpacing(16);
  // Only one option builder runs, so create_button_ exists only in the LINUX layout; the setters
  // below check it for null.
  groups->addWidget(platform == Platform::LINUX ? build_linux_options() : build_windows_options());
  groups->addWidget(build_configuration(platform));
  groups->addStretch();
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  auto *close_row = new QHBoxLayout();
  close_row->addStretch();
  auto *close_button = new QPushButton(QStringLiteral("Close"), this);
  close_button->setObjectName(QStringLiteral("close_button"));
  close_button->setDefault(true);
  // Close accepts the dialog; the dialog has no other result.
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  close_row->addWidget(close_button);
  layout->addLayout(close_row);
  // Starting size, larger than the 500x450 minimum set above.
  resize(560, 620);
}

// Two groups, each with its explanation and a download button that opens its constant address
// through link_button.
QWidget *VirtualMicSetupDialog::build_windows_options() {
  auto *options = new QWidget(this);
  auto *layout = new QVBoxLayout(options);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  auto *vb_cable = group(QStringLiteral("Option 1: VB-Audio Cable (Recommended - Free)"), kVbCable, options);
  vb_cable->layout()->addWidget(link_button(QStringLiteral("Download VB-Audio Cable"), VB_CABLE_URL, vb_cable));
  auto *voicemeeter = group(QStringLiteral("Option 2: Voicemeeter (Advanced - Free)"), kVoicemeeter, options);
  voicemeeter->layout()->addWidget(
      link_button(QStringLiteral("Download Voicemeeter"), VOICEMEETER_URL, voicemeeter));
  layout->addWidget(vb_cable);
  layout->addWidget(voicemeeter);
  return options;
}

QWidget *VirtualMicSetupDialog::build_linux_options() {
  auto *options = new QWidget(this);
  auto *layout = new QVBoxLayout(options);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  auto *own = group(QStringLiteral("Option 1: Ondrel Microphone (Recommended - Built in)"), kOndrelMicrophone, options);
  // The button and the result label belong to the first group box, below its text.
  create_button_ = new QPushButton(QStringLiteral("Create Ondrel Microphone"), own);
  create_button_->setObjectName(QStringLiteral("create_microphone_button"));
  create_result_ = new QLabel(own);
  create_result_->setObjectName(QStringLiteral("create_result"));
  create_result_->setWordWrap(true);
  own->layout()->addWidget(create_button_);
  own->layout()->addWidget(create_result_);
  // The button starts disabled until set_create_microphone_available(true) is called; this call
  // leaves own_present_ unchanged.
  set_create_microphone_available(false);
  // The button is disabled on click, so one request at a time; it becomes enabled again only when
  // set_own_microphone_present runs, for example through show_create_result.
  connect(create_button_, &QPushButton::clicked, this, [this] {
    create_button_->setEnabled(false);
    // own_present_ decides the action: remove when the microphone is marked present, otherwise
    // create.
    if (own_present_) {
      create_result_->setText(QStringLiteral("Removing the Ondrel Microphone..."));
      Q_EMIT remove_virtual_microphone_requested();
    } else {
      create_result_->setText(QStringLiteral("Creating the Ondrel Microphone..."));
      Q_EMIT create_virtual_microphone_requested();
    }
  });
  layout->addWidget(own);
  layout->addWidget(group(QStringLiteral("Option 2: A Virtual Output of Your Own (Advanced)"), kOwnSink, options));
  return options;
}

// One group for both platforms; only its HTML text changes.
QWidget *VirtualMicSetupDialog::build_configuration(Platform platform) {
  return group(QStringLiteral("Ondrel Configuration"),
               platform == Platform::LINUX ? kLinuxConfiguration : kWindowsConfiguration, this);
}

// Re-applies the current presence so the button's text, enabled state and tooltip are rebuilt with
// the new availability.
void VirtualMicSetupDialog::set_create_microphone_available(bool available) {
  can_create_ = available;
  set_own_microphone_present(own_present_);
}

void VirtualMicSetupDialog::set_own_microphone_present(bool present) {
  own_present_ = present;
  // Without a button (the Windows layout) only the flag is recorded.
  if (!create_button_) return;
  create_button_->setText(present ? QStringLiteral("Remove Ondrel Microphone") : QStringLiteral("Create Ondrel Microphone"));
  // Enabled depends only on can_create_, so a change in presence alone never disables the button.
  create_button_->setEnabled(can_create_);
  // The unavailable tooltip takes precedence over the present or absent wording.
  create_button_->setToolTip(!can_create_ ? QStringLiteral("This build of Ondrel cannot create a virtual microphone")
                             : present    ? QStringLiteral("Remove \"Ondrel Microphone\"; it is no longer made at start")
                                          : QStringLiteral("Create \"Ondrel Virtual Cable\" and \"Ondrel Microphone\"; "
                                                           "made again at every start"));
}

void VirtualMicSetupDialog::show_create_result(bool present, const QString &message) {
  // In the Windows layout the result is ignored entirely, including |present|, so own_present_ is
  // not updated there.
  if (!create_button_) return;
  create_result_->setText(message);
  set_own_microphone_present(present);
}

// The address is shown as the tooltip and captured by value, so each button keeps its own address.
QPushButton *VirtualMicSetupDialog::link_button(const QString &text, const QString &url, QWidget *parent) {
  auto *button = new QPushButton(text, parent);
  button->setToolTip(url);
  connect(button, &QPushButton::clicked, this, [this, url] { open_url(url); });
  return button;
}

// url_opened reports both success and failure, and each outcome is logged as well.
void VirtualMicSetupDialog::open_url(const QString &url) {
  const bool opened = QDesktopServices::openUrl(QUrl(url));
  if (opened) {
    logger()->info("Opened URL: {}", url);
  } else {
    logger()->error("Could not open URL: {}", url);
  }
  Q_EMIT url_opened(url, opened);
}

}  // namespace ondrel
