// The settings window: its tabs and controls, and moving values between the controls and
// the working copy of the settings. Devices live in settings_dialog_devices.cpp, OK, reset,
// voices and emotions in settings_dialog_apply.cpp.
#include "ui/components/settings_dialog.h"
#include "ui/components/streaming_settings_group.h"
#include "ui/components/server_engine_panel.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/platform_texts.h"
#include "services/quick_speak_service.h"
#include "ui/components/quick_speak_settings_widget.h"
#include "ui/components/voice_library_widget.h"
#include "ui/components/voice_selector.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

// Builds the named logger on the first call only, as a function-local static, and every later call
// hands back that same instance.
auto logger() {
  static auto instance = get_logger("SettingsDialog");
  return instance;
}

// Used only as the link target in the credit label, and only on platforms that use the external
// cable.
const QString kVbCableUrl = QStringLiteral("https://vb-audio.com/Cable/");

// Labels start with the dynamic property "status" set to "info", so set_status always has a
// current kind to compare with and skips the repolish while the kind stays the same.
QLabel *make_status_label(QWidget *parent, const QString &object_name) {
  auto *label = new QLabel(parent);
  label->setObjectName(object_name);
  label->setWordWrap(true);
  label->setProperty("status", QStringLiteral("info"));
  return label;
}

// A range of 0 to 0 turns the progress bar into an endless busy animation with no percentage,
// which is why its text is hidden too. It starts hidden.
QProgressBar *make_busy_indicator(QWidget *parent, const QString &object_name) {
  auto *busy = new QProgressBar(parent);
  busy->setObjectName(object_name);
  busy->setRange(0, 0);
  busy->setMaximumHeight(6);
  busy->setTextVisible(false);
  busy->hide();
  return busy;
}

// Auto-default is off, so pressing Enter never fires whichever button last had focus. Only the OK
// button is made the default, in build_ui.
QPushButton *make_button(const QString &text, QWidget *parent, const QString &object_name) {
  auto *button = new QPushButton(text, parent);
  button->setObjectName(object_name);
  button->setAutoDefault(false);
  return button;
}

// Tabs scroll rather than squeeze their controls when the window is small.
QScrollArea *scrollable(QWidget *page) {
  // The area's object name comes from the page's name, so "audio_tab" gives "audio_tab_scroll".
  // Any page without a name gives just "_scroll".
  auto *area = new QScrollArea;
  area->setObjectName(page->objectName() + QStringLiteral("_scroll"));
  area->setWidget(page);
  // A resizable widget makes the page follow the area's width. With the horizontal bar always off,
  // wide content has to wrap or shrink, and only vertical scrolling is left.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return area;
}

// A word-wrapped plain label for the explanatory text inside the groups.
QLabel *make_note(const QString &text, QWidget *parent, const QString &object_name) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(object_name);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// A null settings pointer is replaced by fresh defaults. working_ is a deep copy made by a round
// trip through to_dict and from_dict, so the controls edit working_ and never the shared
// original_. Members are initialised in declaration order, so original_ must be declared before
// working_, because working_ reads it.
SettingsDialog::SettingsDialog(std::shared_ptr<AppSettings> settings, QWidget *parent, QuickSpeakService *quick_speak)
    : QDialog(parent),
      original_(settings ? std::move(settings) : std::make_shared<AppSettings>(AppSettings::create())),
      working_(AppSettings::from_dict(original_->to_dict())),
      quick_speak_(quick_speak) {
  // Without a service from the caller, the dialog makes one from the settings' config directory,
  // loads its entries and owns it. Either way, quick_speak_ points at the service in use, and the
  // Quick Speak tab needs it before build_ui runs.
  if (!quick_speak_) {
    own_quick_speak_ = std::make_unique<QuickSpeakService>(original_->config_directory);
    own_quick_speak_->load_entries();
    quick_speak_ = own_quick_speak_.get();
  }
  setObjectName(QStringLiteral("settings_dialog"));
  setWindowTitle(QStringLiteral("Ondrel Settings"));
  setModal(true);
  // setWindowFlags replaces every flag, so the window gets only a title and a close button, with
  // no minimise, maximise or help button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // build_ui has to come first, because load_controls writes into the widgets that build_ui
  // creates.
  build_ui();
  load_controls();
}

SettingsDialog::~SettingsDialog() = default;

// Returns the caller's service, or the one the dialog made for itself when none was passed.
QuickSpeakService *SettingsDialog::quick_speak_service() const { return quick_speak_.data(); }

void SettingsDialog::build_ui() {
  auto *layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("settings_tabs"));
  // The page order has to match the titles and the tab index constants used by the navigate_to_*
  // methods. The loop bound of 5 is the size of both arrays.
  QWidget *pages[] = {build_audio_tab(), build_voices_tab(), build_tts_tab(), build_interface_tab(),
                      build_quick_speak_tab()};
  const QString titles[] = {QStringLiteral("Audio"), QStringLiteral("Voices"), QStringLiteral("TTS"),
                            QStringLiteral("Interface"), QStringLiteral("Quick Speak")};
  QSize largest_page;
  for (int i = 0; i < 5; ++i) {
    // expandedTo takes the larger width and the larger height separately. For example, pages of
    // 480x300 and 420x520 give 480x520, so the window fits the widest and the tallest page.
    largest_page = largest_page.expandedTo(pages[i]->sizeHint());
    tabs_->addTab(scrollable(pages[i]), titles[i]);
  }
  layout->addWidget(tabs_);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  test_monitor_ = make_button(QStringLiteral("Test Monitor"), this, QStringLiteral("test_monitor_button"));
  // Both test buttons start disabled. Building the dialog never enables them.
  test_monitor_->setEnabled(false);
  test_virtual_ = make_button(QStringLiteral("Test Virtual"), this, QStringLiteral("test_virtual_button"));
  test_virtual_->setEnabled(false);
  reset_button_ = make_button(QStringLiteral("Reset to Defaults"), this, QStringLiteral("reset_button"));
  cancel_button_ = make_button(QStringLiteral("Cancel"), this, QStringLiteral("cancel_button"));
  ok_button_ = make_button(QStringLiteral("OK"), this, QStringLiteral("ok_button"));
  // OK is the only default button, so Enter in a field accepts through on_ok.
  ok_button_->setDefault(true);
  for (auto *button : {test_monitor_, test_virtual_, reset_button_, cancel_button_, ok_button_}) {
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  // Large enough to show the fullest tab without scrolling, where the screen allows it.
  QSize wanted = QSize(500, 400).expandedTo(largest_page + QSize(40, 90));
  // Worked example: a fullest page of 600x700 plus 40x90 gives 640x790, which is already above the
  // 500x400 minimum. On a screen with 1366x728 available, the bound is 90% of that, about
  // 1229x655, so the window opens at 640x655 and the tab scrolls. The screen check skips the bound
  // when no screen is known.
  if (const QScreen *screen = this->screen()) wanted = wanted.boundedTo(screen->availableGeometry().size() * 0.9);
  resize(wanted);

  connect(test_monitor_, &QPushButton::clicked, this, &SettingsDialog::test_monitor);
  connect(test_virtual_, &QPushButton::clicked, this, &SettingsDialog::test_virtual);
  connect(reset_button_, &QPushButton::clicked, this, &SettingsDialog::on_reset_clicked);
  // Cancel only rejects. Whatever was changed in working_ is left unapplied.
  connect(cancel_button_, &QPushButton::clicked, this, &SettingsDialog::reject);
  connect(ok_button_, &QPushButton::clicked, this, &SettingsDialog::on_ok);
}

QWidget *SettingsDialog::build_audio_tab() {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("audio_tab"));
  audio_layout_ = new QVBoxLayout(tab);

  // Speakers.
  auto *monitor = new QGroupBox(QStringLiteral("Monitor Audio Device"), tab);
  monitor->setObjectName(QStringLiteral("monitor_device_group"));
  auto *monitor_layout = new QVBoxLayout(monitor);
  auto *monitor_row = new QHBoxLayout;
  monitor_row->addWidget(new QLabel(QStringLiteral("Output Device:"), monitor));
  output_combo_ = new QComboBox(monitor);
  output_combo_->setObjectName(QStringLiteral("output_device_combo"));
  // The minimum width keeps long device names readable. The stretch factor of 1 below gives the
  // combo all the spare width, while the Refresh button is capped at 120.
  output_combo_->setMinimumWidth(250);
  monitor_row->addWidget(output_combo_, 1);
  output_refresh_ = make_button(QStringLiteral("Refresh"), monitor, QStringLiteral("output_refresh_button"));
  output_refresh_->setMaximumWidth(120);
  monitor_row->addWidget(output_refresh_);
  monitor_layout->addLayout(monitor_row);
  // Each device group has its own status label and busy bar. The refresh lambdas below pass the
  // matching trio to start_device_refresh.
  output_status_ = make_status_label(monitor, QStringLiteral("device_status_label"));
  monitor_layout->addWidget(output_status_);
  output_busy_ = make_busy_indicator(monitor, QStringLiteral("device_busy_indicator"));
  monitor_layout->addWidget(output_busy_);
  audio_layout_->addWidget(monitor);

  // Virtual cable.
  auto *virtual_group = new QGroupBox(QStringLiteral("Virtual Microphone Device"), tab);
  virtual_group->setObjectName(QStringLiteral("virtual_device_group"));
  auto *virtual_layout = new QVBoxLayout(virtual_group);
  auto *virtual_row = new QHBoxLayout;
  virtual_row->addWidget(new QLabel(QStringLiteral("Virtual Device:"), virtual_group));
  virtual_combo_ = new QComboBox(virtual_group);
  virtual_combo_->setObjectName(QStringLiteral("virtual_device_combo"));
  virtual_combo_->setMinimumWidth(250);
  virtual_row->addWidget(virtual_combo_, 1);
  virtual_refresh_ = make_button(QStringLiteral("Refresh"), virtual_group, QStringLiteral("virtual_refresh_button"));
  virtual_refresh_->setMaximumWidth(120);
  virtual_row->addWidget(virtual_refresh_);
  virtual_layout->addLayout(virtual_row);
  virtual_status_ = make_status_label(virtual_group, QStringLiteral("virtual_device_status_label"));
  virtual_layout->addWidget(virtual_status_);
  virtual_busy_ = make_busy_indicator(virtual_group, QStringLiteral("virtual_busy_indicator"));
  virtual_layout->addWidget(virtual_busy_);
  audio_layout_->addWidget(virtual_group);

  // Credit to the cable's makers where their cable is the one in use; elsewhere, where the
  // program's own virtual microphone comes from.
  auto *cable = new QGroupBox(QStringLiteral("Virtual Audio Cable"), tab);
  cable->setObjectName(QStringLiteral("virtual_cable_group"));
  auto *cable_layout = new QVBoxLayout(cable);
  // The note or the credit is chosen once, when the tab is built. Only one of the two branches
  // ever exists in a given build of the window.
  if (!platform_texts::uses_vb_cable()) {
    auto *own = make_note(QStringLiteral("Ondrel makes its own virtual microphone in the sound server: other programs "
                                         "record the \"Ondrel Microphone\" while Ondrel plays into the \"Ondrel "
                                         "Virtual Cable\". Click the Mic indicator in the main window to create it."),
                          cable, QStringLiteral("own_virtual_microphone_note"));
    cable_layout->addWidget(own);
  } else {
  auto *credit = new QLabel(
      QStringLiteral("Ondrel would not be possible without <a href=\"%1\">VB-Cable</a>.").arg(kVbCableUrl), cable);
  credit->setObjectName(QStringLiteral("vb_cable_credit"));
  credit->setTextFormat(Qt::RichText);
  credit->setTextInteractionFlags(Qt::TextBrowserInteraction);
  credit->setOpenExternalLinks(true);
  cable_layout->addWidget(credit);
  auto *donation = new QLabel(QStringLiteral("VB-CABLE is a donationware, all participations are welcome."), cable);
  donation->setObjectName(QStringLiteral("vb_cable_donation"));
  donation->setStyleSheet(QStringLiteral("color: grey; font-style: italic;"));
  cable_layout->addWidget(donation);
  }
  audio_layout_->addWidget(cable);

  // The user's own microphone, mixed into the virtual microphone.
  auto *mic = new QGroupBox(QStringLiteral("Microphone Input (Mix with TTS)"), tab);
  mic->setObjectName(QStringLiteral("mic_input_group"));
  auto *mic_layout = new QVBoxLayout(mic);
  // The mix checkbox gates the other microphone controls. They are all created disabled, and
  // update_mic_controls_enabled sets their state from the checkbox when the controls are loaded.
  mic_mixing_ = new QCheckBox(QStringLiteral("Enable Microphone Mixing"), mic);
  mic_mixing_->setObjectName(QStringLiteral("mic_mixing_check"));
  mic_mixing_->setToolTip(QStringLiteral("When enabled, your microphone audio will be mixed with TTS output and sent "
                                         "to the virtual microphone for Discord/Zoom/Teams."));
  mic_layout->addWidget(mic_mixing_);
  auto *mic_row = new QHBoxLayout;
  mic_row->addWidget(new QLabel(QStringLiteral("Input Device:"), mic));
  mic_combo_ = new QComboBox(mic);
  mic_combo_->setObjectName(QStringLiteral("mic_device_combo"));
  mic_combo_->setEnabled(false);
  mic_row->addWidget(mic_combo_, 1);
  mic_refresh_ = make_button(QStringLiteral("Refresh"), mic, QStringLiteral("mic_refresh_button"));
  mic_refresh_->setMaximumWidth(120);
  mic_refresh_->setEnabled(false);
  mic_row->addWidget(mic_refresh_);
  mic_layout->addLayout(mic_row);
  auto *volume_row = new QHBoxLayout;
  volume_row->addWidget(new QLabel(QStringLiteral("Mic Volume:"), mic));
  mic_volume_ = new QSlider(Qt::Horizontal, mic);
  mic_volume_->setObjectName(QStringLiteral("mic_volume_slider"));
  mic_volume_->setRange(0, 100);
  // 100 is shown only until load_controls sets the stored volume.
  mic_volume_->setValue(100);
  mic_volume_->setTickPosition(QSlider::TicksBelow);
  mic_volume_->setTickInterval(10);
  mic_volume_->setEnabled(false);
  volume_row->addWidget(mic_volume_, 1);
  mic_volume_label_ = new QLabel(QStringLiteral("100%"), mic);
  mic_volume_label_->setObjectName(QStringLiteral("mic_volume_label"));
  mic_volume_label_->setMinimumWidth(40);
  volume_row->addWidget(mic_volume_label_);
  mic_layout->addLayout(volume_row);
  mic_monitor_ = new QCheckBox(QStringLiteral("Monitor Mic to Speakers"), mic);
  mic_monitor_->setObjectName(QStringLiteral("mic_monitor_check"));
  mic_monitor_->setEnabled(false);
  mic_monitor_->setToolTip(platform_texts::mic_monitor_tooltip());
  mic_layout->addWidget(mic_monitor_);
  mic_status_ = make_status_label(mic, QStringLiteral("mic_status_label"));
  mic_layout->addWidget(mic_status_);
  auto *tip = make_note(platform_texts::mic_listen_tip(), mic, QStringLiteral("mic_tip_label"));
  tip->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
  mic_layout->addWidget(tip);
  audio_layout_->addWidget(mic);
  audio_layout_->addStretch();

  // currentIndexChanged also fires for changes made in code. That is why the placeholder items
  // below are added with signals blocked.
  connect(output_combo_, &QComboBox::currentIndexChanged, this, &SettingsDialog::on_output_selection_changed);
  connect(virtual_combo_, &QComboBox::currentIndexChanged, this, &SettingsDialog::on_virtual_selection_changed);
  connect(output_refresh_, &QPushButton::clicked, this, [this] {
    start_device_refresh(output_refresh_, output_busy_, output_status_, QStringLiteral("Refreshing device list..."));
  });
  connect(virtual_refresh_, &QPushButton::clicked, this, [this] {
    start_device_refresh(virtual_refresh_, virtual_busy_, virtual_status_,
                         QStringLiteral("Refreshing virtual device list..."));
  });
  connect(mic_mixing_, &QCheckBox::toggled, this, &SettingsDialog::on_mic_mixing_toggled);
  connect(mic_combo_, &QComboBox::currentIndexChanged, this, &SettingsDialog::on_mic_selection_changed);
  // The microphone refresh has no busy bar. It shows a status line and emits
  // mic_device_refresh_requested, leaving the re-listing to whoever is connected to that signal.
  connect(mic_refresh_, &QPushButton::clicked, this, [this] {
    set_status(mic_status_, QStringLiteral("Refreshing microphone devices..."), QStringLiteral("info"));
    Q_EMIT mic_device_refresh_requested();
  });
  // The label mirrors the slider while it moves. load_controls also sets the label itself, because
  // setValue with an unchanged value emits nothing.
  connect(mic_volume_, &QSlider::valueChanged, this,
          [this](int value) { mic_volume_label_->setText(QStringLiteral("%1%").arg(value)); });
  connect(mic_monitor_, &QCheckBox::toggled, this, &SettingsDialog::on_mic_monitor_toggled);

  // Until the controller fills the lists (nothing is selected by the user yet).
  for (auto [combo, text] : {std::pair{output_combo_, QStringLiteral("(System Default)")},
                             std::pair{virtual_combo_, QStringLiteral("(None - Disable dual routing)")},
                             std::pair{mic_combo_, QStringLiteral("(Select microphone...)")}}) {
    // Adding the first item to an empty combo makes it current, which would call the selection
    // handlers, so the blocker keeps those handlers quiet. The empty string is stored under
    // Qt::UserRole, which is kIdRole, so selected_id returns empty for these placeholders.
    const QSignalBlocker quiet(combo);
    combo->addItem(text, QString());
  }
  return tab;
}

QWidget *SettingsDialog::build_voices_tab() {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("voices_tab"));
  auto *layout = new QVBoxLayout(tab);
  voice_library_ = new VoiceLibraryWidget(tab);
  layout->addWidget(voice_library_);
  // Deletion and selection in the library go through the dialog's own slots. Design and refresh
  // requests are passed straight on as the dialog's signals.
  connect(voice_library_, &VoiceLibraryWidget::voice_selected, this, &SettingsDialog::on_library_voice_selected);
  connect(voice_library_, &VoiceLibraryWidget::voice_deleted, this, &SettingsDialog::on_library_voice_deleted);
  connect(voice_library_, &VoiceLibraryWidget::design_voice_requested, this, &SettingsDialog::voice_design_requested);
  connect(voice_library_, &VoiceLibraryWidget::refresh_requested, this, &SettingsDialog::voice_refresh_requested);
  return tab;
}

QWidget *SettingsDialog::build_tts_tab() {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("tts_tab"));
  auto *layout = new QVBoxLayout(tab);

  auto *voice_group = new QGroupBox(QStringLiteral("Voice Profile Settings"), tab);
  voice_group->setObjectName(QStringLiteral("voice_profile_group"));
  auto *form = new QFormLayout(voice_group);
  voice_selector_ = new VoiceSelector(voice_group);
  form->addRow(QStringLiteral("Active Voice Profile:"), voice_selector_);
  auto *folder_row = new QHBoxLayout;
  voice_folder_ = new QLineEdit(voice_group);
  voice_folder_->setObjectName(QStringLiteral("voice_folder_edit"));
  // The folder field is read-only. Change Folder is the only way to pick another directory, and
  // its status label shows the result of validation.
  voice_folder_->setReadOnly(true);
  voice_folder_->setPlaceholderText(QStringLiteral("Select voice files directory..."));
  folder_row->addWidget(voice_folder_, 1);
  auto *open_folder = make_button(QStringLiteral("Open Folder"), voice_group, QStringLiteral("open_folder_button"));
  auto *change_folder =
      make_button(QStringLiteral("Change Folder..."), voice_group, QStringLiteral("change_folder_button"));
  folder_row->addWidget(open_folder);
  folder_row->addWidget(change_folder);
  form->addRow(QStringLiteral("Voice Files Directory:"), folder_row);
  voice_folder_status_ = make_status_label(voice_group, QStringLiteral("directory_status_label"));
  form->addRow(QString(), voice_folder_status_);
  auto_refresh_ = new QSpinBox(voice_group);
  auto_refresh_->setObjectName(QStringLiteral("auto_refresh_spin"));
  // QSpinBox clamps out-of-range values, so a stored interval below 10 or above 300 loads as 10 or
  // 300.
  auto_refresh_->setRange(10, 300);
  auto_refresh_->setSuffix(QStringLiteral(" seconds"));
  form->addRow(QStringLiteral("Auto-refresh Interval:"), auto_refresh_);
  layout->addWidget(voice_group);

  auto *quality = new QGroupBox(QStringLiteral("Model Quality"), tab);
  quality->setObjectName(QStringLiteral("model_quality_group"));
  auto *quality_layout = new QVBoxLayout(quality);
  quality_layout->addWidget(make_note(QStringLiteral("Choose between smaller, faster models or larger, higher-quality "
                                                     "models. Changes take effect on the next text generation."),
                                      quality, QStringLiteral("model_quality_description")));
  small_tier_ = new QRadioButton(QStringLiteral("Small (0.6B) - Lower VRAM (~1.2 GB), faster inference"), quality);
  small_tier_->setObjectName(QStringLiteral("small_tier_radio"));
  quality_tier_ = new QRadioButton(QStringLiteral("Quality (1.7B) - Higher quality output (~3.4 GB VRAM)"), quality);
  quality_tier_->setObjectName(QStringLiteral("quality_tier_radio"));
  quality_tier_->setChecked(true);
  // A QButtonGroup is exclusive by default, so exactly one tier is checked at any time. Quality is
  // the starting choice until load_controls runs.
  auto *tiers = new QButtonGroup(quality);
  tiers->addButton(small_tier_);
  tiers->addButton(quality_tier_);
  quality_layout->addWidget(small_tier_);
  quality_layout->addWidget(quality_tier_);
  quality_layout->addWidget(make_note(
      QStringLiteral("Note: Voice Design (create voices from descriptions) is only available in Quality tier."),
      quality, QStringLiteral("model_quality_note")));
  quality_layout->addWidget(make_note(
      QStringLiteral("ℹ️ New model loads automatically on next generation (may take a moment)."), quality,
      QStringLiteral("model_quality_info")));
  layout->addWidget(quality);
  // The Engines group sits between Model Quality and Custom Emotion on the TTS tab.
  layout->addWidget(build_engine_group(tab));

  auto *emotion = new QGroupBox(QStringLiteral("Custom Emotion"), tab);
  emotion->setObjectName(QStringLiteral("custom_emotion_group"));
  auto *emotion_layout = new QVBoxLayout(emotion);
  emotion_layout->addWidget(make_note(QStringLiteral("Create custom emotions beyond the 5 presets. Select a dynamic "
                                                     "expression or type your own."),
                                      emotion, QStringLiteral("custom_emotion_description")));
  emotion_layout->addWidget(make_note(QStringLiteral("Note: Custom emotions will only work with bundled voices until "
                                                     "the Qwen3-TTS model is updated (mid-2026)."),
                                      emotion, QStringLiteral("custom_emotion_note")));
  auto *emotion_form = new QFormLayout;
  emotion_presets_ = new QComboBox(emotion);
  emotion_presets_->setObjectName(QStringLiteral("emotion_preset_combo"));
  emotion_form->addRow(QStringLiteral("Expression:"), emotion_presets_);
  custom_emotion_ = new QLineEdit(emotion);
  custom_emotion_->setObjectName(QStringLiteral("custom_emotion_edit"));
  custom_emotion_->setPlaceholderText(QStringLiteral("e.g., 'Speak with rising excitement and energy'"));
  emotion_form->addRow(QStringLiteral("Custom Text:"), custom_emotion_);
  emotion_layout->addLayout(emotion_form);
  apply_emotion_ =
      make_button(QStringLiteral("Apply to Main Window"), emotion, QStringLiteral("apply_custom_emotion_button"));
  // Apply starts disabled. load_controls enables it only when the loaded custom text is not blank.
  apply_emotion_->setEnabled(false);
  emotion_layout->addWidget(apply_emotion_, 0, Qt::AlignLeft);
  emotion_status_ = make_status_label(emotion, QStringLiteral("emotion_status_label"));
  emotion_layout->addWidget(emotion_status_);
  layout->addWidget(emotion);
  layout->addStretch();

  connect(voice_selector_, &VoiceSelector::voice_selected, this, &SettingsDialog::on_selector_voice_selected);
  connect(voice_selector_, &VoiceSelector::refresh_requested, this, &SettingsDialog::voice_refresh_requested);
  connect(voice_selector_, &VoiceSelector::transcription_edit_requested, this,
          &SettingsDialog::voice_transcription_requested);
  connect(open_folder, &QPushButton::clicked, this, &SettingsDialog::on_open_folder_clicked);
  connect(change_folder, &QPushButton::clicked, this, &SettingsDialog::on_change_folder_clicked);
  // activated fires only when the user chooses an item, even the same one again. Clearing and
  // refilling the combo in rebuild_preset_combo never triggers it.
  connect(emotion_presets_, &QComboBox::activated, this, &SettingsDialog::on_emotion_preset_chosen);
  // textChanged also fires on setText, so load_controls blocks this line edit while filling it.
  connect(custom_emotion_, &QLineEdit::textChanged, this, &SettingsDialog::on_custom_text_edited);
  connect(apply_emotion_, &QPushButton::clicked, this, &SettingsDialog::on_apply_custom_emotion);
  return tab;
}

// Who speaks and who listens: the built-in engines, or the real ones run by the user's Python.
QWidget *SettingsDialog::build_engine_group(QWidget *tab) {
  auto *group = new QGroupBox(QStringLiteral("Engines"), tab);
  group->setObjectName(QStringLiteral("engine_group"));
  auto *form = new QFormLayout(group);
  form->addRow(make_note(QStringLiteral("Qwen3-TTS and Whisper run in your own Python with the packages \"qwen-tts\" "
                                        "and \"openai-whisper\" installed, or on a server (vLLM-Omni, a Whisper "
                                        "server) that speaks the OpenAI audio API. Changes apply to the next request."),
                         group, QStringLiteral("engine_description")));
  tts_engine_ = new QComboBox(group);
  tts_engine_->setObjectName(QStringLiteral("tts_engine_combo"));
  // The item data is the value stored in the settings. load_controls finds it with findData, and
  // an unknown value falls back to the first item.
  tts_engine_->addItem(QStringLiteral("Built-in (local voices)"), QStringLiteral("builtin"));
  tts_engine_->addItem(QStringLiteral("Qwen3-TTS (Python)"), QStringLiteral("qwen3"));
  tts_engine_->addItem(QStringLiteral("Speech server (OpenAI-compatible)"), QStringLiteral("server"));
  form->addRow(QStringLiteral("Speech Engine:"), tts_engine_);
  recognition_engine_ = new QComboBox(group);
  recognition_engine_->setObjectName(QStringLiteral("recognition_engine_combo"));
  recognition_engine_->addItem(QStringLiteral("Built-in (PocketSphinx)"), QStringLiteral("builtin"));
  recognition_engine_->addItem(QStringLiteral("Whisper (Python, whisper_models/base.pt)"), QStringLiteral("whisper"));
  recognition_engine_->addItem(QStringLiteral("Transcription server (OpenAI-compatible)"), QStringLiteral("server"));
  form->addRow(QStringLiteral("Transcription:"), recognition_engine_);
  python_interpreter_ = new QLineEdit(group);
  python_interpreter_->setObjectName(QStringLiteral("python_interpreter_edit"));
  // The placeholder is only a hint. An empty field stays empty in the control and is loaded as the
  // empty string.
  python_interpreter_->setPlaceholderText(QStringLiteral("python3"));
  form->addRow(QStringLiteral("Python Interpreter:"), python_interpreter_);
  tts_models_directory_ = new QLineEdit(group);
  tts_models_directory_->setObjectName(QStringLiteral("tts_models_directory_edit"));
  tts_models_directory_->setPlaceholderText(QStringLiteral("Empty: download the models by their ids"));
  form->addRow(QStringLiteral("Qwen3-TTS Models Folder:"), tts_models_directory_);
  // The panel receives this form and is given the group as its parent. load_controls fills it
  // through server_panel_->load.
  server_panel_ = new ServerEnginePanel(form, group);
  return group;
}

QWidget *SettingsDialog::build_interface_tab() {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("interface_tab"));
  auto *layout = new QVBoxLayout(tab);

  auto *appearance = new QGroupBox(QStringLiteral("Appearance"), tab);
  appearance->setObjectName(QStringLiteral("appearance_group"));
  auto *form = new QFormLayout(appearance);
  theme_combo_ = new QComboBox(appearance);
  theme_combo_->setObjectName(QStringLiteral("theme_combo"));
  // load_controls matches the stored theme with findText exactly. A theme not in this list leaves
  // the current item as it is.
  theme_combo_->addItems({QStringLiteral("dark"), QStringLiteral("light")});
  form->addRow(QStringLiteral("Theme:"), theme_combo_);
  always_on_top_ = new QCheckBox(QStringLiteral("Keep window always on top"), appearance);
  always_on_top_->setObjectName(QStringLiteral("always_on_top_check"));
  form->addRow(always_on_top_);
  auto *transparency_row = new QHBoxLayout;
  transparency_ = new QSlider(Qt::Horizontal, appearance);
  transparency_->setObjectName(QStringLiteral("transparency_slider"));
  // The lower bound of 20 stops the window from being made nearly invisible. load_controls clamps
  // stored values into the same 20 to 100 range.
  transparency_->setRange(20, 100);
  transparency_->setTickPosition(QSlider::TicksBelow);
  transparency_->setTickInterval(10);
  transparency_row->addWidget(transparency_, 1);
  transparency_label_ = new QLabel(QStringLiteral("100%"), appearance);
  transparency_label_->setObjectName(QStringLiteral("transparency_label"));
  transparency_label_->setMinimumWidth(40);
  transparency_row->addWidget(transparency_label_);
  form->addRow(QStringLiteral("Window Transparency:"), transparency_row);
  layout->addWidget(appearance);

  auto *advanced = new QGroupBox(QStringLiteral("Advanced"), tab);
  advanced->setObjectName(QStringLiteral("advanced_group"));
  auto *advanced_form = new QFormLayout(advanced);
  log_level_ = new QComboBox(advanced);
  log_level_->setObjectName(QStringLiteral("log_level_combo"));
  // As with the theme, an exact text match selects the stored level. Anything else leaves the
  // current item unchanged.
  log_level_->addItems({QStringLiteral("DEBUG"), QStringLiteral("INFO"), QStringLiteral("WARNING"),
                        QStringLiteral("ERROR")});
  advanced_form->addRow(QStringLiteral("Log Level:"), log_level_);
  layout->addWidget(advanced);
  streaming_group_ = new StreamingSettingsGroup(tab);
  layout->addWidget(streaming_group_);
  layout->addStretch();

  // The window previews the opacity while the slider moves.
  connect(transparency_, &QSlider::valueChanged, this, [this](int value) {
    transparency_label_->setText(QStringLiteral("%1%").arg(value));
    // The slider's percent becomes an opacity fraction, so 75 is sent as 0.75.
    Q_EMIT transparency_preview_requested(value / 100.0);
  });
  return tab;
}

QWidget *SettingsDialog::build_quick_speak_tab() {
  // The widget is parented to the dialog here. build_ui then places it inside a scroll area as the
  // fifth tab.
  quick_speak_widget_ = new QuickSpeakSettingsWidget(quick_speak_, this);
  quick_speak_widget_->setObjectName(QStringLiteral("quick_speak_tab"));
  connect(quick_speak_widget_, &QuickSpeakSettingsWidget::entries_changed, this,
          &SettingsDialog::quick_speak_entries_changed);
  return quick_speak_widget_;
}

// Refills the controls from another settings object. If the dict round trip throws, a plain copy
// is used instead, so the controls are still loaded.
void SettingsDialog::load_settings(const AppSettings &settings) {
  try {
    working_ = AppSettings::from_dict(settings.to_dict());
  } catch (const std::exception &e) {
    logger()->error("Could not copy the settings: {}", e.what());
    working_ = settings;
  }
  load_controls();
}

void SettingsDialog::load_controls() {
  // The device lists that come next show the stored devices again.
  filled_since_load_.clear();
  auto_refresh_->setValue(working_.auto_refresh_interval);
  voice_folder_->setText(working_.voice_files_directory);
  // An empty folder is not validated, so its status label keeps whatever text it had.
  if (!working_.voice_files_directory.isEmpty()) validate_voice_folder(working_.voice_files_directory);
  if (const int theme = theme_combo_->findText(working_.ui_theme); theme >= 0) theme_combo_->setCurrentIndex(theme);
  always_on_top_->setChecked(working_.always_on_top);
  streaming_group_->load(working_);
  // Loading is no preview: the window already shows the stored opacity.
  {
    const QSignalBlocker quiet(transparency_);
    // The fraction is scaled and truncated, then clamped to the slider's range. For example, 0.75
    // gives 75, and 0.1 gives 10, which is raised to 20.
    const int percent = std::clamp(static_cast<int>(working_.window_transparency * 100.0), 20, 100);
    transparency_->setValue(percent);
    transparency_label_->setText(QStringLiteral("%1%").arg(percent));
  }
  if (const int level = log_level_->findText(working_.log_level); level >= 0) log_level_->setCurrentIndex(level);
  // The preset list is rebuilt from working_, because reset or load_settings may have changed the
  // stored presets.
  rebuild_preset_combo();
  {
    const QSignalBlocker quiet(custom_emotion_);
    custom_emotion_->setText(working_.custom_emotion_text.value_or(QString()));
  }
  // on_custom_text_edited was blocked during setText, so the Apply button's state is worked out
  // here from the trimmed text instead.
  apply_emotion_->setEnabled(!custom_emotion_->text().trimmed().isEmpty());
  (working_.model_quality_tier == QLatin1String("small") ? small_tier_ : quality_tier_)->setChecked(true);
  // findData returns -1 for an id that is not listed, and std::max turns that into index 0, the
  // built-in engine.
  tts_engine_->setCurrentIndex(std::max(0, tts_engine_->findData(working_.tts_engine)));
  recognition_engine_->setCurrentIndex(std::max(0, recognition_engine_->findData(working_.recognition_engine)));
  python_interpreter_->setText(working_.python_interpreter);
  tts_models_directory_->setText(working_.tts_models_directory);
  server_panel_->load(working_);
  {
    // Blocked so on_mic_mixing_toggled does not run during loading. update_mic_controls_enabled
    // below sets the dependent controls' state instead.
    const QSignalBlocker quiet(mic_mixing_);
    mic_mixing_->setChecked(working_.mic_mixing_enabled);
  }
  // Rounded, then clamped to 0 to 100. For example, 0.456 gives 46, and 1.2 gives 120, which is
  // held at 100.
  const int volume = std::clamp(static_cast<int>(std::lround(working_.mic_volume * 100.0)), 0, 100);
  mic_volume_->setValue(volume);
  mic_volume_label_->setText(QStringLiteral("%1%").arg(volume));
  update_mic_controls_enabled();
  // A missing or empty stored profile leaves selected_voice_ with its previous value rather than
  // clearing it.
  if (working_.selected_voice_profile && !working_.selected_voice_profile->isEmpty()) {
    selected_voice_ = *working_.selected_voice_profile;
  }
}

void SettingsDialog::rebuild_preset_combo() {
  // Blocked so clearing and refilling cannot emit signals. Index 0 is always the placeholder, so
  // the stored presets start at index 1.
  const QSignalBlocker quiet(emotion_presets_);
  emotion_presets_->clear();
  emotion_presets_->addItem(QStringLiteral("(Select a preset...)"));
  emotion_presets_->addItems(working_.custom_emotion_presets);
}

// VOICES_TAB, TTS_TAB and QUICK_SPEAK_TAB have to match the page order in build_ui.
void SettingsDialog::navigate_to_voices() { tabs_->setCurrentIndex(VOICES_TAB); }

void SettingsDialog::navigate_to_custom_emotion() {
  tabs_->setCurrentIndex(TTS_TAB);
  // Focus goes straight to the custom text field, so the user can start typing at once.
  custom_emotion_->setFocus();
}

void SettingsDialog::navigate_to_quick_speak() { tabs_->setCurrentIndex(QUICK_SPEAK_TAB); }

// A null label is ignored. Qt does not restyle a widget when a dynamic property changes, so the
// style is unpolished and polished again, but only when the kind actually differs.
void SettingsDialog::set_status(QLabel *label, const QString &text, const QString &kind) {
  if (!label) return;
  label->setText(text);
  if (label->property("status").toString() != kind) {
    label->setProperty("status", kind);
    label->style()->unpolish(label);
    label->style()->polish(label);
  }
}

// Each of these wrappers routes a message to one fixed status label: speakers, virtual device or
// microphone.
void SettingsDialog::_show_device_status(const QString &text, const QString &kind) {
  set_status(output_status_, text, kind);
}

void SettingsDialog::_show_virtual_device_status(const QString &text, const QString &kind) {
  set_status(virtual_status_, text, kind);
}

void SettingsDialog::_show_mic_status(const QString &text, const QString &kind) { set_status(mic_status_, text, kind); }

}  // namespace ondrel
