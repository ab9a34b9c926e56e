/*
 * Checks the five emotion presets and the button group that picks among them. It covers preset
 * order, ids, shortcuts and lookups, then the group's checked button, instruction text, tooltips
 * and signals as presets, custom text, voice availability and enabling change. The fixture spies
 * on emotion_changed and custom_emotion_cleared from construction, so each test can count what its
 * calls emitted. checked_ids shows which preset buttons are checked, and last_changed_id reads the
 * preset carried by the last change.
 */
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QSignalSpy>
#include <QTest>

#include "models/emotion_preset.h"
#include "ui/components/emotion_selector.h"

namespace ondrel {
namespace {

// Dereferences from_id without a check, so it is only given ids that exist among the five presets.
EmotionPreset preset(const char *id) { return *EmotionPreset::from_id(QString::fromLatin1(id)); }

class EmotionSelectorTest : public ::testing::Test {
 protected:
  EmotionSelectorTest()
      : changed_(&group_, &EmotionButtonGroup::emotion_changed),
        cleared_(&group_, &EmotionButtonGroup::custom_emotion_cleared) {}

  // Joins the ids of checked buttons in button order with commas. An empty string means no preset
  // button is checked.
  QString checked_ids() const {
    QStringList ids;
    for (auto *button : group_.get_emotion_buttons()) {
      if (button->isChecked()) ids << button->preset().id;
    }
    return ids.join(QLatin1Char(','));
  }
  // Returns an empty QString when nothing has been emitted; otherwise the id of the preset in the
  // last signal's first argument.
  QString last_changed_id() const {
    return changed_.isEmpty() ? QString() : changed_.last().at(0).value<EmotionPreset>().id;
  }

  EmotionButtonGroup group_;
  QSignalSpy changed_;
  QSignalSpy cleared_;
};

TEST(EmotionPresetTest, PresetsKeepTheirOrderIdsAndLookups) {
  const QStringList ids{"neutral", "happy", "sad", "angry", "flirtatious"};
  // Index, id and F-key go together: index i has shortcut F(i+1), so happy at index 1 is F2.
  ASSERT_EQ(EmotionPreset::all().size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(EmotionPreset::all().at(i).id, ids.at(i));
    EXPECT_EQ(EmotionPreset::from_index(i)->id, ids.at(i));
    EXPECT_EQ(EmotionPreset::from_id(ids.at(i))->index(), i);
    EXPECT_EQ(EmotionPreset::all().at(i).shortcut, QStringLiteral("F%1").arg(i + 1));
  }
  // The happy emoji is compared as a single UCS-4 code point, not as UTF-16 units.
  EXPECT_EQ(EmotionPreset::all().at(1).emoji.toUcs4(), QList<uint>{0x1F604});
  EXPECT_FALSE(EmotionPreset::from_id(QStringLiteral("excited")));
  // Indexes outside 0 to 4 and unknown ids give an empty result rather than a preset.
  EXPECT_FALSE(EmotionPreset::from_index(5));
  EXPECT_FALSE(EmotionPreset::from_index(-1));
}

TEST_F(EmotionSelectorTest, StartsOnNeutralSilently) {
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("neutral"));
  EXPECT_EQ(group_.get_current_instruct(), preset("neutral").instruct);
  EXPECT_TRUE(group_.get_current_instruct().startsWith(QStringLiteral("Speak in a calm")));
  EXPECT_EQ(checked_ids(), QStringLiteral("neutral"));
  // The group starts on neutral with its button checked, but that start emits no emotion_changed.
  EXPECT_EQ(changed_.count(), 0);
  // Each preset button's object name, tooltip and accessible texts are built from the preset's id,
  // display name and F-key.
  auto *happy = group_.get_preset_button(preset("happy"));
  EXPECT_EQ(happy->objectName(), QStringLiteral("emotion_button_happy"));
  EXPECT_EQ(happy->toolTip(), QStringLiteral("Happy (F2)"));
  EXPECT_EQ(happy->accessibleName(), QStringLiteral("Happy emotion"));
  EXPECT_EQ(happy->accessibleDescription(),
            QStringLiteral("Select happy emotion for speech synthesis. Keyboard shortcut: F2"));
}

TEST_F(EmotionSelectorTest, ClickingTheSamePresetTwiceRaisesOneChange) {
  auto *happy = group_.get_preset_button(preset("happy"));
  QTest::mouseClick(happy, Qt::LeftButton);
  // A second click on the preset already current emits nothing, so the count stays at one.
  QTest::mouseClick(happy, Qt::LeftButton);
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_EQ(last_changed_id(), QStringLiteral("happy"));
  EXPECT_EQ(checked_ids(), QStringLiteral("happy"));
  EXPECT_EQ(group_.get_current_instruct(), preset("happy").instruct);
}

TEST_F(EmotionSelectorTest, CustomEmotionOverridesUntilAPresetIsChosen) {
  group_.set_preset(preset("sad"));
  changed_.clear();
  // Surrounding spaces are trimmed. While custom text is active no preset button is checked, yet
  // the preset is still remembered and no emotion_changed is emitted.
  group_.set_custom_emotion(QStringLiteral("  Speak like a pirate  "));
  EXPECT_TRUE(group_.is_custom_emotion_active());
  EXPECT_EQ(group_.get_current_instruct(), QStringLiteral("Speak like a pirate"));
  EXPECT_EQ(checked_ids(), QString());
  EXPECT_EQ(group_.custom_button()->text(), QString::fromUtf8("Custom \u2713"));
  EXPECT_TRUE(group_.custom_button()->property("active").toBool());
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("sad"));  // still remembered
  EXPECT_EQ(changed_.count(), 0);

  // Clicking the remembered preset ends the custom emotion and reports the preset again.
  QTest::mouseClick(group_.get_preset_button(preset("sad")), Qt::LeftButton);
  // Leaving the custom emotion emits custom_emotion_cleared once and emotion_changed once, even
  // though the preset itself is the same.
  EXPECT_EQ(cleared_.count(), 1);
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_EQ(last_changed_id(), QStringLiteral("sad"));
  EXPECT_FALSE(group_.is_custom_emotion_active());
  EXPECT_EQ(group_.get_current_instruct(), preset("sad").instruct);
  EXPECT_EQ(group_.custom_button()->text(), QStringLiteral("Custom..."));
  EXPECT_FALSE(group_.custom_button()->property("active").toBool());
}

TEST_F(EmotionSelectorTest, BlankCustomTextChangesNothingAndClearIsSilent) {
  // Text that trims to empty is ignored: no custom emotion becomes active and
  // get_custom_emotion_text stays empty.
  group_.set_custom_emotion(QStringLiteral("   "));
  EXPECT_FALSE(group_.is_custom_emotion_active());
  EXPECT_FALSE(group_.get_custom_emotion_text());
  group_.set_custom_emotion(QStringLiteral("whisper"));
  EXPECT_EQ(group_.get_custom_emotion_text().value_or(QString()), QStringLiteral("whisper"));
  // clear_custom_emotion called directly emits neither signal, unlike clicking a preset, and
  // neutral is checked again.
  group_.clear_custom_emotion();
  EXPECT_FALSE(group_.get_custom_emotion_text());
  EXPECT_EQ(checked_ids(), QStringLiteral("neutral"));
  EXPECT_EQ(changed_.count(), 0);
  EXPECT_EQ(cleared_.count(), 0);
}

TEST_F(EmotionSelectorTest, AvailableEmotionsOfANamedVoice) {
  group_.set_preset(preset("happy"));
  changed_.clear();
  // Happy is not in the voice's list, so the group moves to neutral and emits one change. Buttons
  // for missing presets are disabled with tooltips naming the voice; listed ones keep their normal
  // tooltips, and Custom stays enabled.
  group_.update_available_emotions({QStringLiteral("neutral"), QStringLiteral("sad")}, QStringLiteral("Nova"));
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("neutral"));
  EXPECT_EQ(changed_.count(), 1);
  for (const char *id : {"happy", "angry", "flirtatious"}) {
    auto *button = group_.get_preset_button(preset(id));
    EXPECT_FALSE(button->isEnabled()) << id;
    EXPECT_EQ(button->toolTip(),
              QStringLiteral("%1 emotion was not created for 'Nova'").arg(button->preset().display_name));
  }
  EXPECT_TRUE(group_.get_preset_button(preset("sad"))->isEnabled());
  EXPECT_EQ(group_.get_preset_button(preset("sad"))->toolTip(), QStringLiteral("Sad (F3)"));
  EXPECT_TRUE(group_.custom_button()->isEnabled());
}

TEST_F(EmotionSelectorTest, AvailableEmotionsWithoutVoiceNameAndEmptyList) {
  // Neutral is not listed here, so the current preset moves to sad, the only one listed. Without a
  // voice name the missing buttons get a generic tooltip.
  group_.update_available_emotions({QStringLiteral("sad")});
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("sad"));
  EXPECT_EQ(group_.get_preset_button(preset("angry"))->toolTip(),
            QStringLiteral("Angry emotion is not available for this voice"));
  changed_.clear();
  // An empty list disables all preset buttons but keeps the current preset, emits nothing and
  // leaves the group enabled.
  group_.update_available_emotions({});
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("sad"));
  EXPECT_EQ(changed_.count(), 0);
  for (auto *button : group_.get_emotion_buttons()) EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(group_.is_emotion_enabled());
}

TEST_F(EmotionSelectorTest, DisabledGroupIgnoresClicksButNotSetters) {
  // Disabling the group disables Custom and gives the preset buttons a cloned-voice tooltip.
  group_.set_emotion_enabled(false);
  auto *angry = group_.get_preset_button(preset("angry"));
  EXPECT_EQ(angry->toolTip(), QStringLiteral("Emotion control not available for cloned voices"));
  EXPECT_FALSE(group_.custom_button()->isEnabled());
  // A disabled button receives no click; force one through the group as a click would.
  angry->setEnabled(true);
  QTest::mouseClick(angry, Qt::LeftButton);
  // The group ignores the click while disabled, so the preset, the checked button and the signal
  // count stay as they were.
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("neutral"));
  EXPECT_EQ(checked_ids(), QStringLiteral("neutral"));
  EXPECT_EQ(changed_.count(), 0);

  // Setters still work while disabled: index 2 selects sad and checks its button.
  EXPECT_TRUE(group_.set_preset_by_index(2));
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("sad"));
  EXPECT_EQ(checked_ids(), QStringLiteral("sad"));

  group_.set_emotion_enabled(true);
  // Re-enabling the group restores the normal tooltip with its F-key.
  EXPECT_EQ(angry->toolTip(), QStringLiteral("Angry (F4)"));
}

TEST_F(EmotionSelectorTest, UnknownIdsAndIndexesAreRefused) {
  // Refused ids and indexes return false, keep neutral and emit nothing.
  EXPECT_FALSE(group_.set_preset_by_id(QStringLiteral("excited")));
  EXPECT_FALSE(group_.set_preset_by_index(5));
  EXPECT_FALSE(group_.set_preset_by_index(-1));
  EXPECT_EQ(group_.get_current_preset().id, QStringLiteral("neutral"));
  EXPECT_EQ(changed_.count(), 0);
  EXPECT_TRUE(group_.set_preset_by_id(QStringLiteral("flirtatious")));
  EXPECT_EQ(last_changed_id(), QStringLiteral("flirtatious"));
  // reset_to_default goes back to neutral and emits emotion_changed with it.
  group_.reset_to_default();
  EXPECT_EQ(last_changed_id(), QStringLiteral("neutral"));
}

}  // namespace
}  // namespace ondrel
