/*
 * A compact, frameless, always-on-top window for typing text to be spoken, with emotion choice,
 * voice display, microphone strip, service indicators and tray support. Text flows from
 * speak_current_text or a Quick Speak phrase into start_speak_request, which only emits
 * text_generate_requested; the receiver reports back through set_generation_status, set_speaking
 * and set_replay_enabled, which drive the generate and replay buttons. The status line keeps one
 * lasting message in persistent_status_ and lays timed messages over it, with status_timer_
 * restoring it. Closing goes through closeEvent, where force_quit_, the tray setting and a Yes/No
 * question decide between hiding and ending.
 */
#include "ui/main_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <sys/types.h>

#include "services/audio_coordinator.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "ui/components/custom_title_bar.h"
#include "ui/components/emotion_selector.h"
#include "ui/components/mic_control_widget.h"
#include "ui/components/resize_grips.h"
#include "ui/components/service_status_bar.h"
#include "ui/components/settings_dialog.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

namespace {

// The logger is looked up on each call rather than cached; every log line in this file goes
// through it.
std::shared_ptr<spdlog::logger> window_logger() { return get_logger("MainWindow"); }

// Size limit of the unmaximised window; set_maximized_layout lifts it and puts it back.
const QSize kCompactMaximumSize(600, 300);
// Largest text-field height in the compact layout, set again whenever the window leaves the
// maximised state.
constexpr int kCompactTextHeight = 100;
// Below this width the status label counts as not yet laid out, and fit_status_line leaves its
// height alone.
constexpr int kMinLaidOutStatusWidth = 40;

QString app_icon_path() { return get_resource_path(QStringLiteral("icon/Ondrel.png")); }

// Builds one 24 by 24 action button with the style's standard icon, tool tip and accessible texts;
// strong focus lets it be reached by Tab as well as by click.
QPushButton *make_tool_button(QWidget *parent, const QString &object_name, QStyle::StandardPixmap icon,
                              const QString &tool_tip, const QString &accessible_name,
                              const QString &accessible_description) {
  auto *button = new QPushButton(parent);
  button->setObjectName(object_name);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setFixedSize(24, 24);
  button->setToolTip(tool_tip);
  button->setAccessibleName(accessible_name);
  button->setAccessibleDescription(accessible_description);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setAutoDefault(false);
  return button;
}

// The platform's play icon is near black, unreadable on the dark theme; a green one reads on
// both themes.
QIcon tinted_icon(QStyle *style, QStyle::StandardPixmap standard, const QColor &colour) {
  // Painting the colour in SourceIn mode keeps the icon's alpha shape and replaces the colour of
  // every visible pixel, so the outline survives and only the tint changes.
  QPixmap pixmap = style->standardIcon(standard).pixmap(16, 16);
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), colour);
  painter.end();
  return QIcon(pixmap);
}

QIcon play_icon(QStyle *style) { return tinted_icon(style, QStyle::SP_MediaPlay, QColor(QStringLiteral("#43a047"))); }

// The platform's stop icon is a black square, invisible on the dark theme: a red one reads
// on both.
QIcon stop_icon(QStyle *style) { return tinted_icon(style, QStyle::SP_MediaStop, QColor(QStringLiteral("#e53935"))); }

// The status message: wrapped, its height set from its own width (fit_status_line). Asked by
// the status bar's layout for a height at a width of its own guessing, a wrapped label answers
// for one word a line and the bar takes the whole window.
class StatusLineLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // With no height-for-width, the layout goes by the size hint and the minimum height
  // fit_status_line sets.
  bool hasHeightForWidth() const override { return false; }
};

}  // namespace

// The order of steps matters: build_ui creates every widget that the shortcuts, the event filter,
// the theme and the indicators touch. The voice manager and settings come last because
// set_app_settings applies the theme, the on-top flag and the opacity to the finished window.
MainWindow::MainWindow(VoiceProfileManager *voice_manager, std::shared_ptr<AppSettings> settings,
                       AudioCoordinator *audio_coordinator, QWidget *parent)
    : QMainWindow(parent), audio_coordinator_(audio_coordinator) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Ondrel"));
  setAccessibleName(QStringLiteral("Ondrel main window"));
  if (QFileInfo::exists(app_icon_path())) setWindowIcon(QIcon(app_icon_path()));
  // Frameless: the custom title bar and the resize grips stand in for the window manager's frame.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setMinimumSize(320, 200);
  // The window starts in the compact layout.
  setMaximumSize(kCompactMaximumSize);
  resize(400, 220);
  // A dynamic property that style sheets can select on.
  setProperty("class", QStringLiteral("compact"));

  build_ui();
  build_shortcuts();
  // An application-wide filter: eventFilter needs the application's Quit event, and the voice
  // label gets no filter of its own, so its clicks reach eventFilter only through this one.
  QCoreApplication::instance()->installEventFilter(this);
  setup_tray_icon();

  apply_initial_theme();
  // Both indicators exist before any status update names them; add_service_indicator skips a name
  // that is already present.
  add_service_indicator(QStringLiteral("TTS"));
  add_service_indicator(QStringLiteral("Mic"));
  show_ready_message();

  // Both are optional here; either can be supplied later through its setter.
  if (voice_manager) set_voice_manager(voice_manager);
  if (settings) set_app_settings(std::move(settings));
}

MainWindow::~MainWindow() {
  if (tts_service_) {
    // The service may outlive the window: take our callbacks back.
    tts_service_->set_model_loading_callback(nullptr);
    tts_service_->set_model_ready_callback(nullptr);
  }
}

void MainWindow::build_ui() {
  auto *central = new QWidget(this);
  central->setObjectName(QStringLiteral("central_widget"));
  // Lets the style sheet paint the central widget's background.
  central->setAttribute(Qt::WA_StyledBackground, true);
  setCentralWidget(central);
  auto *outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  title_bar_ = new CustomTitleBar(this);
  connect(title_bar_, &CustomTitleBar::maximized_layout_requested, this, &MainWindow::set_maximized_layout);
  connect(title_bar_, &CustomTitleBar::minimize_requested, this, &MainWindow::minimize_to_tray);
  outer->addWidget(title_bar_);

  auto *content = new QWidget(central);
  content->setObjectName(QStringLiteral("content_area"));
  auto *content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(8, 4, 8, 4);
  content_layout->setSpacing(4);
  // Stretch 1: the content takes all the height the title bar leaves.
  outer->addWidget(content, 1);

  // Row 1: text and the action column.
  auto *row1 = new QHBoxLayout();
  row1->setSpacing(4);
  text_input_ = new QPlainTextEdit(content);
  text_input_->setObjectName(QStringLiteral("text_input"));
  text_input_->setPlaceholderText(QStringLiteral("Enter text to convert to speech..."));
  text_input_->setMinimumHeight(60);
  text_input_->setMaximumHeight(kCompactTextHeight);
  text_input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_input_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab leaves the field instead of being typed, so the tab order set below starts from the text.
  text_input_->setTabChangesFocus(true);
  text_input_->setFocusPolicy(Qt::StrongFocus);
  text_input_->setAccessibleName(QStringLiteral("Text to speak"));
  text_input_->setAccessibleDescription(QStringLiteral("Enter the text you want to convert to speech"));
  // Its key presses go to eventFilter, where Enter speaks and Ctrl+Enter breaks the line.
  text_input_->installEventFilter(this);
  text_input_->verticalScrollBar()->setAccessibleName(QStringLiteral("Text vertical scroll bar"));
  text_input_->horizontalScrollBar()->setAccessibleName(QStringLiteral("Text horizontal scroll bar"));
  row1->addWidget(text_input_, 1);

  auto *buttons = new QVBoxLayout();
  buttons->setSpacing(4);
  quick_speak_button_ = make_tool_button(content, QStringLiteral("quick_speak_button"), QStyle::SP_FileDialogListView,
                                         QStringLiteral("Quick Speak (Ctrl+Space)"), QStringLiteral("Quick Speak"),
                                         QStringLiteral("Open quick phrases menu"));
  generate_button_ = make_tool_button(content, QStringLiteral("generate_button"), QStyle::SP_MediaPlay,
                                      QStringLiteral("Generate speech (Enter)"), QStringLiteral("Generate speech"),
                                      QStringLiteral("Generate speech from entered text"));
  replay_button_ = make_tool_button(content, QStringLiteral("replay_button"), QStyle::SP_BrowserReload,
                                    QStringLiteral("No audio to replay"), QStringLiteral("Replay last audio"),
                                    QStringLiteral("Replay the last generated speech"));
  // Replaces the style's play icon with the green tinted one.
  generate_button_->setIcon(play_icon(style()));
  // Disabled until set_replay_enabled(true) reports audio that can be replayed.
  replay_button_->setEnabled(false);
  clear_button_ = make_tool_button(content, QStringLiteral("clear_button"), QStyle::SP_LineEditClearButton,
                                   QStringLiteral("Clear text"), QStringLiteral("Clear text"),
                                   QStringLiteral("Clear the text input field"));
  for (auto *button : {quick_speak_button_, generate_button_, replay_button_, clear_button_}) buttons->addWidget(button);
  buttons->addStretch();
  row1->addLayout(buttons);
  content_layout->addLayout(row1);

  connect(quick_speak_button_, &QPushButton::clicked, this, [this] {
    open_quick_speak();
    focus_text_input();
  });
  // One button does both jobs: while speaking_ it asks for a stop, otherwise it starts a request
  // from the text, and speak_current_text returns the focus to the text itself.
  connect(generate_button_, &QPushButton::clicked, this, [this] {
    if (speaking_) {
      Q_EMIT stop_requested();
      focus_text_input();
    } else {
      speak_current_text();
    }
  });
  // After a click the keyboard stays with the text: typed keys never go nowhere.
  connect(replay_button_, &QPushButton::clicked, this, [this] {
    Q_EMIT replay_last_requested();
    focus_text_input();
  });
  connect(clear_button_, &QPushButton::clicked, this, [this] {
    clear_text();
    focus_text_input();
  });

  // Row 2: emotions, voice, settings.
  auto *row2 = new QHBoxLayout();
  row2->setSpacing(8);
  row2->setContentsMargins(0, 2, 0, 2);
  emotion_selector_ = new EmotionButtonGroup(content);
  row2->addWidget(emotion_selector_);
  voice_label_ = new QLabel(QStringLiteral("Voice: (None)"), content);
  voice_label_->setObjectName(QStringLiteral("voice_label"));
  voice_label_->setAccessibleName(QStringLiteral("Current voice"));
  voice_label_->setFocusPolicy(Qt::NoFocus);
  // A minimum width keeps a long voice name from pushing the settings button out of the row.
  voice_label_->setMinimumWidth(40);
  // A click on the voice opens the voice drop-down of the settings.
  voice_label_->setCursor(Qt::PointingHandCursor);
  row2->addWidget(voice_label_, 1);
  settings_button_ = make_tool_button(content, QStringLiteral("settings_button"), QStyle::SP_FileDialogDetailedView,
                                      QStringLiteral("Open Settings (Ctrl+S); right-click for the Voice Design Studio (Ctrl+D)"),
                                      QStringLiteral("Settings"),
                                      QStringLiteral("Open application settings"));
  row2->addWidget(settings_button_);
  content_layout->addLayout(row2);
  connect(settings_button_, &QPushButton::clicked, this, &MainWindow::open_settings);
  // Not every desktop has a tray: the studio is also on the settings button's menu.
  auto *settings_menu_action = new QAction(QStringLiteral("Settings"), settings_button_);
  connect(settings_menu_action, &QAction::triggered, this, &MainWindow::open_settings);
  auto *studio_action = new QAction(QStringLiteral("Voice Design Studio (Ctrl+D)"), settings_button_);
  studio_action->setObjectName(QStringLiteral("voice_design_studio_action"));
  connect(studio_action, &QAction::triggered, this, &MainWindow::open_voice_design_studio);
  // With ActionsContextMenu, a right-click shows these two actions as the button's menu.
  settings_button_->addActions({settings_menu_action, studio_action});
  settings_button_->setContextMenuPolicy(Qt::ActionsContextMenu);

  // Stores the emotion id and position in ui_state_ and shows the name for two seconds. The empty
  // second argument marks a preset; apply_custom_emotion passes its text in that place.
  connect(emotion_selector_, &EmotionButtonGroup::emotion_changed, this, [this](const EmotionPreset &preset) {
    ui_state_.current_emotion = preset.id;
    ui_state_.emotion_position = preset.index();
    show_status(QStringLiteral("Emotion: %1").arg(preset.display_name), 2000);
    Q_EMIT emotion_selection_changed(preset.id, QString());
  });
  // A click on an emotion sends the keyboard back to the text.
  for (auto *button : emotion_selector_->get_emotion_buttons()) {
    connect(button, &QAbstractButton::clicked, this, [this] { focus_text_input(); });
  }
  connect(emotion_selector_, &EmotionButtonGroup::custom_emotion_requested, this,
          [this] { open_settings_at([](SettingsDialog *dialog) { dialog->navigate_to_custom_emotion(); }); });

  // Row 3: microphone strip, hidden until the controller shows it.
  mic_controls_ = new MicControlWidget(content);
  mic_controls_->setVisible(false);
  content_layout->addWidget(mic_controls_);
  connect(mic_controls_, &MicControlWidget::mute_toggled, this, &MainWindow::mic_mute_toggled);
  connect(mic_controls_, &MicControlWidget::volume_changed, this, &MainWindow::mic_volume_changed);

  // Status bar with the service indicators on its right.
  auto *status = statusBar();
  status->setObjectName(QStringLiteral("status_bar"));
  status->setAccessibleName(QStringLiteral("Status"));
  status->setAccessibleDescription(QStringLiteral("Application status messages"));
  status->setSizeGripEnabled(false);
  // The message is a word-wrapped label of its own, not the bar's one-line message: a
  // failure ("virtual microphone failed: <reason>") is read whole in the window, not cut
  // off at its edge.
  status_label_ = new StatusLineLabel(status);
  status_label_->setObjectName(QStringLiteral("status_message"));
  status_label_->setWordWrap(true);
  status_label_->setTextFormat(Qt::PlainText);
  // Ignored horizontally: the label never widens the bar for its text and takes whatever width the
  // bar gives it.
  status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Stretch 1 gives it all the room left of the permanent indicators.
  status->addWidget(status_label_, 1);
  // Resize and Show events of the label reach eventFilter, which calls fit_status_line.
  status_label_->installEventFilter(this);
  service_status_bar_ = new ServiceStatusBar(status);
  status->addPermanentWidget(service_status_bar_);
  // A short message that runs out gives the line back to the last lasting one ("TTS Unavailable",
  // "Generating speech..."), so the status line is never left blank.
  status_timer_ = new QTimer(this);
  // Single shot: each timed message restores the lasting one once, and a new timed message
  // restarts the count.
  status_timer_->setSingleShot(true);
  connect(status_timer_, &QTimer::timeout, this, [this] { set_status_line(persistent_status_); });
  connect(service_status_bar_, &ServiceStatusBar::service_status_clicked, this, &MainWindow::on_indicator_clicked);

  // Tab order: text, the four actions, settings, then the emotions.
  QList<QWidget *> order{text_input_, quick_speak_button_, generate_button_, replay_button_, clear_button_,
                         settings_button_};
  for (auto *button : emotion_selector_->get_emotion_buttons()) order.append(button);
  order.append(emotion_selector_->custom_button());
  // Chains each widget to the next: the six fixed widgets, then every emotion button, then the
  // custom one.
  for (int i = 0; i + 1 < order.size(); ++i) setTabOrder(order.at(i), order.at(i + 1));

  // Invisible grips along the edges and in the corners, above everything else.
  for (const char *edge : {"left", "top", "right", "bottom"}) {
    side_grips_.append(new SideGrip(this, QString::fromLatin1(edge)));
  }
  for (const char *corner : {"top_left", "top_right", "bottom_left", "bottom_right"}) {
    corner_grips_.append(new CornerGrip(this, QString::fromLatin1(corner)));
  }
  // Placed once now; resizeEvent places them again on every size change.
  position_grips();
}

void MainWindow::build_shortcuts() {
  // Each shortcut works anywhere in this window (WindowShortcut), not only in the focused widget.
  auto add = [this](const QKeySequence &keys, auto handler) {
    auto *shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, handler);
  };
  // Esc clears the text; on an empty field it stops the speech.
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (text_input_->toPlainText().isEmpty()) {
      Q_EMIT stop_requested();
    } else {
      text_input_->clear();
    }
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { replay_shortcut(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { open_settings(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { open_voice_design_studio(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_M), [this] { toggle_mic_mute(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_H), [this] { open_history(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Space), [this] { open_quick_speak(/*from_keyboard=*/true); });
  // F1 to F5 map to emotion buttons 0 to 4; on_emotion_key ignores an index without an enabled
  // button.
  const Qt::Key function_keys[] = {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5};
  for (int index = 0; index < 5; ++index) {
    add(QKeySequence(function_keys[index]), [this, index] { on_emotion_key(index); });
  }
}

void MainWindow::setup_tray_icon() {
  // Without a tray, tray_icon_ stays null: minimize_to_tray then minimises normally and closeEvent
  // goes straight to the question.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  const QIcon icon = QFileInfo::exists(app_icon_path()) ? QIcon(app_icon_path()) : windowIcon();
  tray_icon_ = new QSystemTrayIcon(icon, this);
  tray_icon_->setToolTip(QStringLiteral("Ondrel - Click to restore"));
  tray_menu_ = new QMenu(this);
  tray_menu_->setAccessibleName(QStringLiteral("Tray menu"));
  tray_menu_->addAction(QStringLiteral("Restore"), this, &MainWindow::restore_from_tray);
  tray_menu_->addAction(QStringLiteral("Settings"), this, &MainWindow::open_settings);
  tray_menu_->addAction(QStringLiteral("Voice Design Studio"), this, &MainWindow::open_voice_design_studio);
  tray_menu_->addAction(QStringLiteral("Stop speaking"), this, [this] { Q_EMIT stop_requested(); });
  tray_menu_->addSeparator();
  // Exit sets force_quit_ first, so closeEvent neither hides to the tray nor asks.
  tray_menu_->addAction(QStringLiteral("Exit"), this, [this] {
    force_quit_ = true;
    if (tray_icon_) tray_icon_->hide();
    close();
  });
  tray_icon_->setContextMenu(tray_menu_);
  // A click or double-click restores the window; a context click only opens the menu.
  connect(tray_icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) restore_from_tray();
  });
}

// Sides run between the corners and leave one grip size free at each end. With a grip size of 6 on
// a 400 by 220 window, the left grip sits at (0, 6) and is 6 wide and 208 high.
void MainWindow::position_grips() {
  const int size = ResizeGrip::GRIP_SIZE;
  const int w = width();
  const int h = height();
  for (auto *grip : side_grips_) {
    const QString edge = grip->edge();
    if (edge == QLatin1String("left")) {
      grip->setGeometry(0, size, size, h - 2 * size);
    } else if (edge == QLatin1String("right")) {
      grip->setGeometry(w - size, size, size, h - 2 * size);
    } else if (edge == QLatin1String("top")) {
      grip->setGeometry(size, 0, w - 2 * size, size);
    } else {
      grip->setGeometry(size, h - size, w - 2 * size, size);
    }
    // Raised so the grips stay above the content that was laid out later.
    grip->raise();
  }
  for (auto *grip : corner_grips_) {
    const QString corner = grip->corner();
    // A name ending in left picks the left column and one starting with top picks the top row, so
    // bottom_right lands at (w - size, h - size).
    const int x = corner.endsWith(QLatin1String("left")) ? 0 : w - size;
    const int y = corner.startsWith(QLatin1String("top")) ? 0 : h - size;
    grip->setGeometry(x, y, size, size);
    grip->raise();
  }
}

// --- services and settings -------------------------------------------------------------

void MainWindow::set_whisper_service(WhisperSubprocessService *service) {
  whisper_service_ = service;
  // An open settings dialog gets the new service too.
  if (settings_dialog_) settings_dialog_->set_whisper_service(service);
}

WhisperSubprocessService *MainWindow::whisper_service() const { return whisper_service_.data(); }

void MainWindow::set_tts_service(QwenTTSService *service) {
  // A replaced service loses the callbacks, so it no longer calls into this window after another
  // service has taken its place.
  if (tts_service_ && tts_service_ != service) {
    tts_service_->set_model_loading_callback(nullptr);
    tts_service_->set_model_ready_callback(nullptr);
  }
  tts_service_ = service;
  if (settings_dialog_) settings_dialog_->set_tts_service(service);
  if (!service) return;
  // The callbacks capture a guarded pointer, so one that runs after the window is gone does
  // nothing.
  QPointer<MainWindow> self(this);
  service->set_model_loading_callback([self](const QString &message) {
    if (self) self->on_model_loading(message);
  });
  service->set_model_ready_callback([self](const QString &model_name) {
    if (self) self->on_model_ready(model_name);
  });
}

void MainWindow::set_voice_manager(VoiceProfileManager *manager) {
  // Drops every connection from the old manager to this window before the new ones are made.
  if (voice_manager_ && voice_manager_ != manager) voice_manager_->disconnect(this);
  voice_manager_ = manager;
  if (!manager) return;
  // The label follows the library at once, not only once a sentence was spoken.
  connect(manager, &VoiceProfileManager::active_profile_changed, this, &MainWindow::refresh_voice_label,
          Qt::UniqueConnection);
  connect(manager, &VoiceProfileManager::profiles_changed, this, &MainWindow::refresh_voice_label,
          Qt::UniqueConnection);
  refresh_voice_label();
}

void MainWindow::set_audio_coordinator(AudioCoordinator *coordinator) { audio_coordinator_ = coordinator; }

void MainWindow::set_app_settings(std::shared_ptr<AppSettings> settings) {
  settings_ = std::move(settings);
  ensure_quick_speak_service();
  apply_settings_to_window();
}

// Unlike set_app_settings, this does not apply the theme, on-top flag or opacity; it only reloads
// a settings dialog that is not visible, so edits in an open dialog are not overwritten.
void MainWindow::update_settings(std::shared_ptr<AppSettings> settings) {
  settings_ = std::move(settings);
  ensure_quick_speak_service();
  if (settings_dialog_ && settings_ && !settings_dialog_->isVisible()) settings_dialog_->load_settings(*settings_);
}

void MainWindow::apply_settings_to_window() {
  if (!settings_) return;
  // The configured theme is given first, with dark and light after it.
  apply_theme_chain({settings_->ui_theme, QStringLiteral("dark"), QStringLiteral("light")});
  set_always_on_top(settings_->always_on_top);
  set_window_transparency(settings_->window_transparency);
}

// --- speaking --------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
    // The whole program was asked to end (a signal, the session logging out): Qt closes every
    // window first, and neither the question nor the tray may stop that.
    force_quit_ = true;
    // Returns false so the Quit event still reaches the application.
    return false;
  }
  if (watched == status_label_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    fit_status_line();
  }
  if (watched == voice_label_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    open_voice_selector();
    // Consumed, so the label itself never sees the release.
    return true;
  }
  if (watched == text_input_ && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ControlModifier) {
        // The text field ignores Ctrl+Enter by itself; here it breaks the line.
        text_input_->insertPlainText(QStringLiteral("\n"));
        return true;
      }
      // Enter with any modifier other than Ctrl speaks the text, Shift+Enter included.
      speak_current_text();
      return true;  // never a line break
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// The text is trimmed, so whitespace alone counts as empty. The field is cleared and refocused
// only after the request has started, so when start_speak_request throws, the text stays in the
// field.
void MainWindow::speak_current_text() {
  try {
    const QString text = text_input_->toPlainText().trimmed();
    if (text.isEmpty()) {
      show_status(QStringLiteral("Please enter text to generate speech"), 3000);
      focus_text_input();
      return;
    }
    start_speak_request(text);
    text_input_->clear();
    focus_text_input();
  } catch (const std::exception &e) {
    // Never leave the button disabled behind a request that did not start.
    window_logger()->error("Speak request failed: {}", e.what());
    set_generation_status(QStringLiteral("Generation failed: %1").arg(QString::fromUtf8(e.what())), false);
  }
}

// Records the text in ui_state_, switches the window to generating and then emits; the receiver of
// text_generate_requested does the synthesis.
void MainWindow::start_speak_request(const QString &text) {
  ui_state_.last_text_input = text;
  set_generation_status(QStringLiteral("Generating speech..."), true);
  SpeechRequest request;
  request.text = text;
  const EmotionPreset preset = get_emotion_preset();
  // An empty preset id is sent as neutral.
  request.emotion_id = preset.id.isEmpty() ? QStringLiteral("neutral") : preset.id;
  request.instruct = get_emotion_instruct();
  Q_EMIT text_generate_requested(text, request);
}

// No timeout is given, so the text becomes the lasting status until the next one. The TTS
// indicator pulses and the generate button is disabled for as long as is_generating holds.
void MainWindow::set_generation_status(const QString &text, bool is_generating) {
  show_status(text);
  ui_state_.is_generating = is_generating;
  ui_state_.current_operation = is_generating ? text : QString();
  generating_ = is_generating;
  service_status_bar_->set_service_pulsing(QStringLiteral("TTS"), is_generating);
  update_generate_button();
}

void MainWindow::set_speaking(bool speaking) {
  speaking_ = speaking;
  update_generate_button();
}

// speaking_ takes precedence over generating_: while audio plays, the button is an enabled Stop
// even when a new generation is running.
void MainWindow::update_generate_button() {
  if (speaking_) {
    generate_button_->setEnabled(true);
    generate_button_->setIcon(stop_icon(style()));
    generate_button_->setToolTip(QStringLiteral("Stop speaking (Esc)"));
    generate_button_->setAccessibleName(QStringLiteral("Stop speaking"));
    return;
  }
  // Otherwise it is disabled during generation and shows the reload icon as a busy sign.
  generate_button_->setEnabled(!generating_);
  generate_button_->setIcon(generating_ ? style()->standardIcon(QStyle::SP_BrowserReload) : play_icon(style()));
  generate_button_->setToolTip(generating_ ? QStringLiteral("Generating speech...")
                                           : QStringLiteral("Generate speech (Enter)"));
  generate_button_->setAccessibleName(QStringLiteral("Generate speech"));
}

// The status is running but with a WARNING health, and a WARNING on the Mic indicator is what
// makes a click on it open the setup help in on_indicator_clicked.
void MainWindow::report_virtual_mic_failure(const QString &reason) {
  ServiceStatusInfo info;
  info.service_name = QStringLiteral("Mic");
  info.status = ServiceStatus::RUNNING;
  info.last_check = QDateTime::currentDateTime();
  info.health_status = ServiceHealthStatus::WARNING;
  info.error_message = QStringLiteral("Virtual microphone failed: %1").arg(reason);
  // ui_state_ keeps the same record the bar shows.
  ui_state_.service_status.insert(info.service_name, info);
  service_status_bar_->update_service_status(info.service_name, info);
  if (auto *indicator = service_status_bar_->get_indicator(info.service_name)) {
    indicator->setToolTip(QStringLiteral("Virtual microphone failed: %1. Click for setup help.").arg(reason));
  }
}

void MainWindow::set_replay_enabled(bool enabled) {
  replay_button_->setEnabled(enabled);
  replay_button_->setToolTip(enabled ? QStringLiteral("Replay last audio (Ctrl+R)")
                                     : QStringLiteral("No audio to replay"));
}

// Puts text back only into an empty or blank field, so anything typed since is never overwritten;
// the cursor then goes to the end.
void MainWindow::give_back_text(const QString &text) {
  if (text.isEmpty() || !text_input_->toPlainText().trimmed().isEmpty()) return;
  text_input_->setPlainText(text);
  auto cursor = text_input_->textCursor();
  cursor.movePosition(QTextCursor::End);
  text_input_->setTextCursor(cursor);
}

// The shortcut follows the button's enabled state instead of emitting blindly.
void MainWindow::replay_shortcut() {
  if (replay_button_->isEnabled()) {
    Q_EMIT replay_last_requested();
  } else {
    show_status(QStringLiteral("No audio to replay"), 2000);
  }
}

void MainWindow::clear_text() {
  try {
    const QString text = text_input_->toPlainText();
    if (text.isEmpty()) return;
    const int apostrophe = text.indexOf(QLatin1Char('\''));
    // Text up to an apostrophe is a reusable prefix ("Tell them I'm late" keeps "Tell them I'").
    if (apostrophe < 0 || text.endsWith(QLatin1Char('\''))) {
      text_input_->clear();
    } else {
      text_input_->setPlainText(text.left(apostrophe + 1));
      auto cursor = text_input_->textCursor();
      cursor.movePosition(QTextCursor::End);
      text_input_->setTextCursor(cursor);
    }
  } catch (const std::exception &e) {
    window_logger()->error("Clearing the text failed: {}", e.what());
    text_input_->clear();
  }
}

void MainWindow::update_voice_label(const QString &name) {
  voice_label_->setText(QStringLiteral("Voice: %1").arg(name));
  voice_label_->setToolTip(name);
  ui_state_.selected_voice = name;
}

void MainWindow::focus_text_input() { text_input_->setFocus(Qt::OtherFocusReason); }

QString MainWindow::status_text() const { return status_label_->text(); }

// A timeout of zero or less makes the text the lasting status and cancels any pending restore. A
// positive timeout shows the text for that long and leaves persistent_status_ unchanged, so
// "Ready" followed by show_status("Emotion: Calm", 2000) reads "Ready" again two seconds later.
void MainWindow::show_status(const QString &text, int timeout_ms) {
  if (timeout_ms <= 0) {
    persistent_status_ = text;
    status_timer_->stop();
  } else {
    status_timer_->start(timeout_ms);
  }
  set_status_line(text);
}

void MainWindow::set_status_line(const QString &text) {
  status_label_->setText(text);
  // Tool tips on the label and the bar carry the whole text.
  status_label_->setToolTip(text);
  statusBar()->setToolTip(text);
  fit_status_line();
}

// The bar's layout does not ask a wrapped label how high it must be for its width: the line
// says so itself, so every wrapped line of the message stays in view.
void MainWindow::fit_status_line() {
  // Not laid out yet: its width says nothing (a later resize fits it).
  if (status_label_->width() < kMinLaidOutStatusWidth) return;
  const int needed = status_label_->heightForWidth(status_label_->width());
  // The minimum height is set only when it differs, so an unchanged value does not trigger another
  // layout pass.
  if (needed > 0 && needed != status_label_->minimumHeight()) status_label_->setMinimumHeight(needed);
}

void MainWindow::show_ready_message() {
  show_status(tts_available_ ? QStringLiteral("Ready") : QStringLiteral("TTS Unavailable"));
}

// --- emotions --------------------------------------------------------------------------

EmotionPreset MainWindow::get_emotion_preset() const { return emotion_selector_->get_current_preset(); }

QString MainWindow::get_emotion_instruct() const { return emotion_selector_->get_current_instruct(); }

void MainWindow::set_emotion_preset(const EmotionPreset &preset) { emotion_selector_->set_preset(preset); }

bool MainWindow::set_emotion_by_index(int index) { return emotion_selector_->set_preset_by_index(index); }

void MainWindow::set_emotion_enabled(bool enabled) {
  emotion_selector_->set_emotion_enabled(enabled);
  ui_state_.emotion_enabled = enabled;
}

void MainWindow::update_voice_emotions(const QStringList &emotion_ids, const QString &voice_name) {
  emotion_selector_->update_available_emotions(emotion_ids, voice_name);
  // Emotions are enabled again whenever a voice's emotion list arrives.
  ui_state_.emotion_enabled = true;
}

void MainWindow::apply_custom_emotion(const QString &text) {
  // Blank text is ignored; the trimmed text is emitted with the id custom.
  if (text.trimmed().isEmpty()) return;
  emotion_selector_->set_custom_emotion(text);
  show_status(QStringLiteral("Custom emotion applied"), 2000);
  Q_EMIT emotion_selection_changed(QStringLiteral("custom"), text.trimmed());
}

// A key offers what the buttons offer: an emotion the active voice was not made with would
// be named in the window and then spoken neutral.
void MainWindow::on_emotion_key(int index) {
  // A disabled selector, or a disabled button for an emotion the voice lacks, makes the key do
  // nothing.
  if (!emotion_selector_->is_emotion_enabled()) return;
  const auto buttons = emotion_selector_->get_emotion_buttons();
  if (index < 0 || index >= buttons.size() || !buttons.at(index)->isEnabled()) return;
  emotion_selector_->set_preset_by_index(index);
}

// --- service status --------------------------------------------------------------------

void MainWindow::add_service_indicator(const QString &name) {
  if (service_status_bar_->get_indicator(name)) return;
  service_status_bar_->add_service(name);
}

// Only the TTS entry changes tts_available_, and only an actual change rewrites the lasting line
// to Ready or TTS Unavailable. The overall health may then lay a timed warning over it, for
// example "Service issues detected" for five seconds before the lasting line returns.
void MainWindow::update_service_status(const QString &name, const ServiceStatusInfo &info) {
  ui_state_.service_status.insert(name, info);
  service_status_bar_->update_service_status(name, info);
  // The name is compared without regard to case.
  if (name.compare(QLatin1String("TTS"), Qt::CaseInsensitive) == 0) {
    const bool available = info.health_status == ServiceHealthStatus::HEALTHY;
    if (available != tts_available_) {
      tts_available_ = available;
      show_ready_message();
    }
  }
  switch (service_status_bar_->get_overall_health()) {
    case ServiceHealthStatus::ERROR: show_status(QStringLiteral("Service issues detected"), 5000); break;
    case ServiceHealthStatus::WARNING: show_status(QStringLiteral("Service warnings"), 3000); break;
    default: break;
  }
}

void MainWindow::show_service_notification(const QString &title, const QString &message, const QString &severity) {
  window_logger()->info("Notification '{}': {}", title, message);
  // Errors show for 10 seconds, warnings for 5 and anything else for 3; all of them sit over the
  // lasting status.
  if (severity == QLatin1String("error")) {
    show_status(QStringLiteral("Error: %1").arg(message), 10000);
  } else if (severity == QLatin1String("warning")) {
    show_status(QStringLiteral("Warning: %1").arg(message), 5000);
  } else {
    show_status(message, 3000);
  }
}

void MainWindow::update_virtual_mic_status(bool connected, const QString &device_name) {
  ServiceStatusInfo info;
  info.service_name = QStringLiteral("Mic");
  info.status = ServiceStatus::RUNNING;
  info.last_check = QDateTime::currentDateTime();
  if (connected) {
    info.health_status = ServiceHealthStatus::HEALTHY;
  } else {
    info.health_status = ServiceHealthStatus::WARNING;
    info.error_message = QStringLiteral("Virtual microphone not detected");
  }
  ui_state_.service_status.insert(info.service_name, info);
  service_status_bar_->update_service_status(info.service_name, info);
  if (auto *indicator = service_status_bar_->get_indicator(info.service_name)) {
    // When connected with an empty device name, the tool tip gives no name.
    indicator->setToolTip(connected ? (device_name.isEmpty()
                                           ? QStringLiteral("Virtual microphone connected")
                                           : QStringLiteral("Virtual microphone connected: %1").arg(device_name))
                                    : QStringLiteral("Virtual microphone not detected. Click for setup help."));
  }
}

// The signal is emitted for every indicator; only the Mic indicator in its WARNING state also
// opens the setup help here.
void MainWindow::on_indicator_clicked(const QString &name) {
  Q_EMIT service_status_clicked(name);
  if (name.compare(QLatin1String("Mic"), Qt::CaseInsensitive) != 0) return;
  auto *indicator = service_status_bar_->get_indicator(name);
  // A missing indicator or an indicator without a status yields nullopt, and nothing opens.
  const auto status = indicator ? indicator->get_current_status() : std::nullopt;
  if (status && status->health_status == ServiceHealthStatus::WARNING) {
    open_virtual_mic_setup();
  }
}

// Only the first of several loading messages saves the lasting status. With "Ready" lasting, a
// first load saves "Ready"; a second load only replaces loading_status_, and the saved "Ready"
// stays.
void MainWindow::on_model_loading(const QString &message) {
  // What the line said before the load is what it says again once the load is over.
  if (loading_status_.isEmpty()) status_before_loading_ = persistent_status_;
  loading_status_ = QString::fromUtf8("\U0001F504 ") + message;
  show_status(loading_status_);
  service_status_bar_->set_service_loading(QStringLiteral("TTS"), true);
  if (auto *indicator = service_status_bar_->get_indicator(QStringLiteral("TTS"))) indicator->setToolTip(message);
}

void MainWindow::on_model_ready(const QString &model_name) {
  // A load that is over never comes back as the lasting status.
  if (!loading_status_.isEmpty() && persistent_status_ == loading_status_) {
    persistent_status_ = status_before_loading_.isEmpty() ? (tts_available_ ? QStringLiteral("Ready")
                                                                            : QStringLiteral("TTS Unavailable"))
                                                          : status_before_loading_;
  }
  loading_status_.clear();
  status_before_loading_.clear();
  // Shown for three seconds; the timer then restores the lasting status set just above.
  show_status(QString::fromUtf8("\u2713 ") + model_name + QStringLiteral(" ready"), 3000);
  service_status_bar_->set_service_loading(QStringLiteral("TTS"), false);
  if (auto *indicator = service_status_bar_->get_indicator(QStringLiteral("TTS"))) {
    indicator->setToolTip(QStringLiteral("Active model: %1").arg(model_name));
  }
}

// --- microphone strip ------------------------------------------------------------------

void MainWindow::show_mic_controls(bool visible, const QString &device_name) {
  // An empty name keeps the name shown before.
  if (!device_name.isEmpty()) mic_controls_->set_device_name(device_name);
  mic_controls_->setVisible(visible);
}

void MainWindow::set_mic_muted(bool muted) { mic_controls_->set_muted(muted); }

void MainWindow::set_mic_volume(double level) { mic_controls_->set_volume(level); }

void MainWindow::toggle_mic_mute() {
  // Ctrl+M does nothing while the strip is hidden.
  if (!mic_controls_->isVisible()) return;
  const bool muted = !mic_controls_->is_muted();
  mic_controls_->set_muted(muted);
  Q_EMIT mic_mute_toggled(muted);
}

// --- dialogs that arrive later -----------------------------------------------------------

void MainWindow::on_quick_speak_phrase_selected(const QString &phrase) {
  try {
    const QString current = text_input_->toPlainText();
    // A text ending in an apostrophe is a prefix the phrase is appended to.
    const bool append = current.endsWith(QLatin1Char('\''));
    // Example: "Tell them I'" (12 characters) with the phrase "be late" becomes "Tell them I' be
    // late", and the phrase starts at 12 + 1 = 13, just after the added space.
    const QString text = append ? current + QLatin1Char(' ') + phrase : phrase;
    show_status(append ? QStringLiteral("Quick Speak appended and generating...")
                       : QStringLiteral("Quick Speak entry loaded and generating..."),
                3000);
    text_input_->setPlainText(text);
    // Unlike speak_current_text, the field is not cleared: the spoken text stays in it with the
    // phrase selected.
    start_speak_request(text);
    select_spoken_phrase(append ? current.size() + 1 : 0);
  } catch (const std::exception &e) {
    window_logger()->error("Quick Speak entry failed: {}", e.what());
    show_status(QStringLiteral("Error processing Quick Speak entry"), 3000);
  }
}

// The spoken text stays in view, the cursor at its end and the phrase selected: the next
// sentence typed replaces the phrase (and keeps an apostrophe prefix) instead of being glued
// to it, while End or an arrow key keeps the phrase to write on after it.
void MainWindow::select_spoken_phrase(int phrase_start) {
  QTextCursor cursor = text_input_->textCursor();
  cursor.setPosition(phrase_start);
  // The anchor stays at the phrase start and the cursor moves to the end, which selects the
  // phrase.
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  text_input_->setTextCursor(cursor);
  focus_text_input();
}

void MainWindow::on_settings_applied(std::shared_ptr<AppSettings> settings) {
  // A null result is ignored; otherwise the window applies it and listeners are told.
  if (!settings) return;
  settings_ = settings;
  apply_settings_to_window();
  Q_EMIT settings_changed(settings_);
}

void MainWindow::open_voice_design_studio() {
  // Only one studio at a time: a second request brings the open one to the front.
  if (voice_design_studio_) {
    voice_design_studio_->raise();
    voice_design_studio_->activateWindow();
    return;
  }
  // Modal over this window without a nested event loop; it deletes itself when closed.
  auto *studio = new VoiceDesignStudioDialog(tts_service_, studio_transcriber_provider_, this);
  studio->setAttribute(Qt::WA_DeleteOnClose);
  // A saved voice joins the library at once, not at the next start.
  connect(studio, &VoiceDesignStudioDialog::voice_saved, this, [this](const QString &name) {
    show_status(QStringLiteral("Voice '%1' saved successfully").arg(name), 5000);
    Q_EMIT voice_refresh_requested();
  });
  voice_design_studio_ = studio;
  studio->show();
}

// --- window behaviour ------------------------------------------------------------------

void MainWindow::show_and_raise() {
  show();
  raise();
  activateWindow();
  focus_text_input();
}

// Returns early when the flags already match. A hidden window just takes the new flags. A visible
// one is hidden, given the new flags and shown again at its old geometry, and the theme is applied
// again at once, on the next show, and after 1, 10, 50 and 100 ms.
void MainWindow::set_always_on_top(bool on_top) {
  ui_state_.always_on_top = on_top;
  Qt::WindowFlags wanted = Qt::Window | Qt::FramelessWindowHint;
  if (on_top) wanted |= Qt::WindowStaysOnTopHint;
  if (windowFlags() == wanted) return;
  if (!isVisible()) {
    setWindowFlags(wanted);
    return;
  }
  // Changing flags re-creates the native window, which drops its styling.
  const QRect geometry = this->geometry();
  reapply_theme();
  // showEvent reads this flag and clears it.
  reapply_theme_on_show_ = true;
  hide();
  setWindowFlags(wanted);
  show();
  setGeometry(geometry);
  reapply_theme();
  QPointer<MainWindow> self(this);
  for (int delay_ms : {1, 10, 50, 100}) {
    QTimer::singleShot(delay_ms, this, [self] {
      if (self) self->reapply_theme();
    });
  }
  activateWindow();
  raise();
}

// Opacity is kept between 0.2 and 1.0: 0.05 becomes 0.2 and 1.5 becomes 1.0.
void MainWindow::set_window_transparency(double opacity) { setWindowOpacity(std::clamp(opacity, 0.2, 1.0)); }

void MainWindow::minimize_to_tray() {
  if (!tray_icon_) {
    showMinimized();
    return;
  }
  hide();
  tray_icon_->show();
  // The balloon appears only once, because the flag is set and saved through settings_changed.
  if (settings_ && !settings_->tray_notification_shown) {
    tray_icon_->showMessage(QStringLiteral("Ondrel"),
                            QStringLiteral("Ondrel is still running in the system tray. Click the icon to restore."),
                            QSystemTrayIcon::Information, 3000);
    settings_->tray_notification_shown = true;
    Q_EMIT settings_changed(settings_);
  }
}

void MainWindow::restore_from_tray() {
  show();
  showNormal();
  // The on-top flag is applied again after the window comes back.
  if (settings_ && settings_->always_on_top) set_always_on_top(true);
  raise();
  activateWindow();
  focus_text_input();
}

void MainWindow::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  // The grips follow every size change.
  position_grips();
}

void MainWindow::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && title_bar_) {
    // Only a change of the maximised state itself: minimising and restoring a window the
    // title bar has enlarged must not make its button forget that.
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // Compares the old maximised flag with the current one, so a change that leaves maximisation
    // as it was does not touch the layout or the title bar.
    if (change->oldState().testFlag(Qt::WindowMaximized) != isMaximized()) {
      set_maximized_layout(isMaximized());
      title_bar_->update_maximize_state(isMaximized());
    }
  }
}

// The compact window keeps to 600 x 300 with a text field of at most 100 pixels; maximised,
// both limits give way so the screen's room goes to the text.
void MainWindow::set_maximized_layout(bool maximized) {
  if (maximized) {
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    text_input_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    text_input_->setMaximumHeight(kCompactTextHeight);
    setMaximumSize(kCompactMaximumSize);
  }
}

void MainWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // A one-shot theme pass 10 ms after the show set_always_on_top asked for; shown is emitted on
  // every show.
  if (reapply_theme_on_show_) {
    reapply_theme_on_show_ = false;
    QPointer<MainWindow> self(this);
    QTimer::singleShot(10, this, [self] {
      if (self) self->reapply_theme();
    });
  }
  Q_EMIT shown();
}

void MainWindow::closeEvent(QCloseEvent *event) {
  if (close_accepted_) {
    // Already closed once (the controller closes the window again while the program ends).
    event->accept();
    return;
  }
  try {
    // Three outcomes in order: hide to the tray when the tray exists and the settings allow it,
    // otherwise ask, and on Yes clean up and accept. A forced quit skips both the tray and the
    // question.
    if (!force_quit_ && tray_icon_ && settings_ && settings_->minimize_to_tray) {
      event->ignore();
      minimize_to_tray();
      return;
    }
    if (!force_quit_) {
      QMessageBox question(QMessageBox::Question, QStringLiteral("Close Ondrel"),
                           QStringLiteral("Are you sure you wish to close Ondrel?"),
                           QMessageBox::Yes | QMessageBox::No, this);
      question.setObjectName(QStringLiteral("close_question"));
      question.setAccessibleName(QStringLiteral("Close Ondrel"));
      // No is the default button, so a stray Enter keeps the window open.
      question.setDefaultButton(QMessageBox::No);
      if (question.exec() != QMessageBox::Yes) {
        event->ignore();
        activateWindow();  // the keyboard comes back here even without a window manager
        return;
      }
    }
    window_logger()->info("MainWindow closing");
    if (tray_icon_) tray_icon_->hide();
    // Service indicators and the launcher process are cleaned up only on a real close.
    service_status_bar_->cleanup_all_services();
    cleanup_launcher_process();
  } catch (const std::exception &e) {
    window_logger()->error("Error while closing: {}", e.what());
  }
  // Set even when the cleanup threw, so the window still closes, and a later close is accepted at
  // once.
  close_accepted_ = true;
  event->accept();
}

void MainWindow::cleanup_launcher_process() {
  const QString pid_file = QDir::temp().filePath(QStringLiteral("ondrel_splash.pid"));
  if (!QFile::exists(pid_file)) return;
  QString pid_text;
  try {
    QFile file(pid_file);
    if (file.open(QIODevice::ReadOnly)) pid_text = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    // Digits only, so a file holding a sign or any other text ends no process.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!pid_text.isEmpty() && digits.match(pid_text).hasMatch()) {
      bool ok = false;
      const qint64 pid = pid_text.toLongLong(&ok);
      // Only the launcher's splash process is ended; a reused id names someone else's process.
      QFile comm(QStringLiteral("/proc/%1/cmdline").arg(pid));
      // The number must parse, be above 1, and the process's command line must contain
      // ondrel_splash; otherwise nothing is signalled.
      const bool is_splash = ok && pid > 1 && comm.open(QIODevice::ReadOnly) &&
                             QString::fromUtf8(comm.readAll()).contains(QLatin1String("ondrel_splash"));
      if (is_splash) {
        window_logger()->info("Terminating process with PID: {}", pid);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
    // The pid file is removed whether or not a process was ended, as long as reading it did not
    // throw.
    QFile::remove(pid_file);
  } catch (const std::exception &e) {
    window_logger()->warn("Failed to cleanup process from {}: {}", pid_file, e.what());
  }
  window_logger()->info("Background process cleanup completed");
}

}  // namespace ondrel
