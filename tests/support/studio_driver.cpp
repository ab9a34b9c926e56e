/*
 * Test helpers that drive a VoiceDesignStudioDialog through its own widgets in the order a user
 * must follow: design_voice_with_emotions takes it from a description to the Refinement tab, then
 * extract_all, then save_as. Each step clicks a button and then spins the event loop with
 * process_events_until until a QSignalSpy on the dialog's matching finished signal counts a new
 * emission. This way the asynchronous work is done before the next step reads the widgets. When a
 * step times out or a needed button is disabled, a gtest failure is added and false is returned at
 * once, without trying the remaining steps.
 */
#include "support/studio_driver.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "support/async_test.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"

using namespace std::chrono_literals;

namespace ondrel::test {

bool design_voice_with_emotions(VoiceDesignStudioDialog &studio, const QString &description,
                                const QStringList &further_emotions, int chosen_variant) {
  DescriptionPathPanel *panel = studio.description_panel();
  // The spy is attached before the click, so an emission that happens during the click itself is
  // still counted.
  QSignalSpy described(&studio, &VoiceDesignStudioDialog::description_generation_finished);
  panel->description_edit()->setPlainText(description);
  panel->generate_button()->click();
  if (!process_events_until([&] { return described.count() > 0; }, 120s)) {
    ADD_FAILURE() << "the description variants did not finish";
    return false;
  }
  if (!panel->variant_list()->select_variant(chosen_variant)) {
    ADD_FAILURE() << "variant " << chosen_variant << " cannot be selected";
    return false;
  }
  panel->refine_button()->click();
  // The Refine click must switch tabs at once, because no events are processed before this check.
  if (studio.tab_widget()->currentIndex() != VoiceDesignStudioDialog::EMOTIONS_TAB) {
    ADD_FAILURE() << "Refine Voice did not open the Emotions tab";
    return false;
  }
  EmotionsPanel *emotions = studio.emotions_panel();
  QSignalSpy emotion_done(&studio, &VoiceDesignStudioDialog::emotion_generation_finished);
  for (const QString &emotion : further_emotions) {
    // The tab is looked up by emotion name and used without a null check, so further_emotions must
    // name tabs the panel has.
    EmotionTabWidget *tab = emotions->get_emotion_tab(emotion);
    emotions->select_emotion_tab(emotion);
    if (!tab->generate_button()->isEnabled()) {
      ADD_FAILURE() << "Generate is disabled on the " << emotion.toStdString() << " tab";
      return false;
    }
    // The spy keeps counting across the loop, so each emotion waits for a count above its own
    // starting value and not for the first emission.
    const int before = emotion_done.count();
    tab->generate_button()->click();
    if (!process_events_until([&] { return emotion_done.count() > before; }, 120s)) {
      ADD_FAILURE() << "the " << emotion.toStdString() << " variants did not finish";
      return false;
    }
    if (!tab->variant_list()->select_variant(chosen_variant)) {
      ADD_FAILURE() << "no " << emotion.toStdString() << " variant " << chosen_variant;
      return false;
    }
  }
  if (!emotions->proceed_button()->isEnabled()) {
    ADD_FAILURE() << "Proceed to Refinement is disabled";
    return false;
  }
  emotions->proceed_button()->click();
  // True only when Proceed switched the dialog to the Refinement tab.
  return studio.tab_widget()->currentIndex() == VoiceDesignStudioDialog::REFINEMENT_TAB;
}

bool extract_all(VoiceDesignStudioDialog &studio, bool both_sizes) {
  RefinementPanel *panel = studio.refinement_panel();
  // The dual-tier box is set before the click, so the extraction sees the chosen sizes.
  panel->dual_tier_check()->setChecked(both_sizes);
  QSignalSpy extracted(&studio, &VoiceDesignStudioDialog::extraction_finished);
  // Both spies exist before the click, so a preview that ends during the extraction wait is still
  // counted.
  QSignalSpy previewed(&studio, &VoiceDesignStudioDialog::preview_finished);
  if (!panel->extract_button()->isEnabled()) {
    ADD_FAILURE() << "Extract All Embeddings is disabled";
    return false;
  }
  panel->extract_button()->click();
  if (!process_events_until([&] { return extracted.count() > 0; }, 180s)) {
    ADD_FAILURE() << "the extraction did not finish";
    return false;
  }
  // The preview follows every batch that has a neutral prompt.
  process_events_until([&] { return previewed.count() > 0; }, 60s);
  // The preview wait's result is ignored: a batch without a neutral prompt gives no preview, and
  // after 60 s the helper still reports success.
  return true;
}

bool save_as(VoiceDesignStudioDialog &studio, const QString &name) {
  RefinementPanel *panel = studio.refinement_panel();
  QSignalSpy saved(&studio, &VoiceDesignStudioDialog::save_finished);
  // Typed, as a user would: after a save, only an edit of the name enables Save again.
  panel->voice_name_edit()->clear();
  QTest::keyClicks(panel->voice_name_edit(), name);
  if (!panel->save_button()->isEnabled()) {
    ADD_FAILURE() << "Save to Library is disabled";
    return false;
  }
  panel->save_button()->click();
  if (!process_events_until([&] { return saved.count() > 0; }, 30s)) {
    ADD_FAILURE() << "the save did not finish";
    return false;
  }
  // The first argument of the first save_finished emission is taken as the success flag.
  return saved.at(0).at(0).toBool();
}

}  // namespace ondrel::test
