#include "ui/components/emotion_selector.h"

#include <QHBoxLayout>
#include <QStyle>

#include "utils/logging.h"

namespace ondrel {

namespace {
const QString kCustomText = QStringLiteral("Custom...");
const QString kCustomToolTip = QStringLiteral("Open Settings to configure custom emotions");
}  // namespace

EmotionButton::EmotionButton(const EmotionPreset &preset, QWidget *parent) : QPushButton(parent), preset_(preset) {
  setCheckable(true);
  setFixedSize(28, 28);
  setText(preset.emoji);
  QFont emoji_font(QStringLiteral("Segoe UI Emoji"));
  emoji_font.setPointSize(12);
  setFont(emoji_font);
  setObjectName(QStringLiteral("emotion_button_%1").arg(preset.id));
  setToolTip(normal_tool_tip());
  setAccessibleName(QStringLiteral("%1 emotion").arg(preset.display_name));
  setAccessibleDescription(QStringLiteral("Select %1 emotion for speech synthesis. Keyboard shortcut: %2")
                               .arg(preset.display_name.toLower(), preset.shortcut));
  setFocusPolicy(Qt::StrongFocus);
}

QString EmotionButton::normal_tool_tip() const {
  return QStringLiteral("%1 (%2)").arg(preset_.display_name, preset_.shortcut);
}

EmotionButtonGroup::EmotionButtonGroup(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emotion_selector"));
  setAccessibleName(QStringLiteral("Emotion selector"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  // The buttons are not put in a QButtonGroup: Qt takes Tab focus away from every grouped
  // checkable button except one, and each emotion must be reachable by keyboard. Exactly one
  // button is checked at a time; check_only() keeps it so.
  const auto &presets = EmotionPreset::all();
  for (int i = 0; i < presets.size(); ++i) {
    auto *button = new EmotionButton(presets.at(i), this);
    buttons_.append(button);
    connect(button, &QPushButton::clicked, this, [this, i] { on_button_clicked(i); });
    layout->addWidget(button);
  }
  buttons_.first()->setChecked(true);

  custom_button_ = new QPushButton(kCustomText, this);
  custom_button_->setObjectName(QStringLiteral("emotion_custom_button"));
  custom_button_->setFixedHeight(28);
  custom_button_->setToolTip(kCustomToolTip);
  custom_button_->setAccessibleName(QStringLiteral("Custom emotion"));
  custom_button_->setAccessibleDescription(QStringLiteral("Open settings to write a custom emotion instruction"));
  custom_button_->setProperty("active", false);
  connect(custom_button_, &QPushButton::clicked, this, [this] { Q_EMIT custom_emotion_requested(); });
  layout->addWidget(custom_button_);
  layout->addStretch();
}

QString EmotionButtonGroup::get_current_instruct() const {
  if (custom_active_ && !custom_text_.isEmpty()) return custom_text_;
  return current_.instruct;
}

void EmotionButtonGroup::on_button_clicked(int index) {
  if (!enabled_) {
    // The button toggled itself on click; put the checked state back.
    if (custom_active_) {
      check_only(-1);
    } else {
      check_only(current_.index());
    }
    return;
  }
  if (auto preset = EmotionPreset::from_index(index)) select(*preset);
}

void EmotionButtonGroup::select(const EmotionPreset &preset) {
  const EmotionPreset previous = current_;
  current_ = preset;
  const bool was_custom = custom_active_;
  if (was_custom) {
    custom_active_ = false;
    show_custom_look(false);
    Q_EMIT custom_emotion_cleared();
  }
  check_only(preset.index());
  if (previous != preset || was_custom) Q_EMIT emotion_changed(preset);
}

void EmotionButtonGroup::check_only(int index) {
  for (int i = 0; i < buttons_.size(); ++i) buttons_.at(i)->setChecked(i == index);
}

void EmotionButtonGroup::set_preset(const EmotionPreset &preset) {
  if (preset.index() < 0) return;
  select(preset);
}

bool EmotionButtonGroup::set_preset_by_id(const QString &id) {
  auto preset = EmotionPreset::from_id(id);
  if (!preset) return false;
  select(*preset);
  return true;
}

bool EmotionButtonGroup::set_preset_by_index(int index) {
  auto preset = EmotionPreset::from_index(index);
  if (!preset) return false;
  select(*preset);
  return true;
}

void EmotionButtonGroup::reset_to_default() { select(EmotionPreset::neutral()); }

void EmotionButtonGroup::set_emotion_enabled(bool on) {
  enabled_ = on;
  for (auto *button : buttons_) {
    button->setEnabled(on);
    button->setToolTip(on ? button->normal_tool_tip()
                          : QStringLiteral("Emotion control not available for cloned voices"));
  }
  custom_button_->setEnabled(on);
}

void EmotionButtonGroup::update_available_emotions(const QStringList &emotion_ids, const QString &voice_name) {
  enabled_ = true;
  for (auto *button : buttons_) {
    const bool available = emotion_ids.contains(button->preset().id);
    button->setEnabled(available);
    if (available) {
      button->setToolTip(button->normal_tool_tip());
    } else if (!voice_name.isEmpty()) {
      button->setToolTip(QStringLiteral("%1 emotion was not created for '%2'")
                             .arg(button->preset().display_name, voice_name));
    } else {
      button->setToolTip(
          QStringLiteral("%1 emotion is not available for this voice").arg(button->preset().display_name));
    }
  }
  custom_button_->setEnabled(true);
  if (!emotion_ids.contains(current_.id)) {
    for (const auto &id : emotion_ids) {
      if (auto preset = EmotionPreset::from_id(id)) {
        select(*preset);
        break;
      }
    }
  }
}

void EmotionButtonGroup::set_custom_emotion(const QString &text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    get_logger("EmotionButtonGroup")->warn("Ignoring empty custom emotion text");
    return;
  }
  custom_text_ = trimmed;
  custom_active_ = true;
  check_only(-1);
  show_custom_look(true);
}

void EmotionButtonGroup::clear_custom_emotion() {
  custom_active_ = false;
  custom_text_.clear();
  check_only(current_.index());
  show_custom_look(false);
}

std::optional<QString> EmotionButtonGroup::get_custom_emotion_text() const {
  if (!custom_active_) return std::nullopt;
  return custom_text_;
}

EmotionButton *EmotionButtonGroup::get_preset_button(const EmotionPreset &preset) const {
  const int index = preset.index();
  return index < 0 ? nullptr : buttons_.at(index);
}

void EmotionButtonGroup::show_custom_look(bool active) {
  custom_button_->setText(active ? QString::fromUtf8("Custom \u2713") : kCustomText);
  custom_button_->setToolTip(active ? QStringLiteral("Custom emotion active: %1").arg(custom_text_) : kCustomToolTip);
  custom_button_->setProperty("active", active);
  custom_button_->style()->unpolish(custom_button_);
  custom_button_->style()->polish(custom_button_);
}

}  // namespace ondrel
