// The Emotions and Refinement tabs as widgets (offscreen): what the user can
// press when, what they read, and what each raises for the studio.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "modal_helpers.h"
#include "models/emotion_preset.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/test_wav.h"
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"

namespace ondrel {
namespace {

// Each test builds its own panel; the fixture only supplies WAV files in a temporary directory
// that is removed with it.
class EmotionRefinementPanelsTest : public ::testing::Test {
 protected:
  // Stops the test at once if the temporary directory could not be made.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Writes a 220 Hz tone of the given length as a 24000 Hz WAV and returns its path.
  QString wav(const QString &name, double seconds) {
    const QString path = dir_.filePath(name);
    test::write_file(path, test::make_wav(test::make_tone(220.0, seconds, 24000), 24000));
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(EmotionRefinementPanelsTest, GenerateNeedsADescriptionAnInstructionAndNoRunningGeneration) {
  EmotionsPanel panel;
  EmotionTabWidget *happy = panel.get_emotion_tab("happy");
  // A tab starts with its preset's instruction text.
  EXPECT_EQ(happy->get_instruction(), EmotionPreset::from_id("happy")->instruct);
  EXPECT_FALSE(happy->generate_button()->isEnabled()) << "no description yet";
  panel.set_voice_description("a deep calm voice");
  EXPECT_TRUE(happy->generate_button()->isEnabled());
  // An instruction of spaces alone disables generation.
  happy->instruction_edit()->setPlainText("   ");
  EXPECT_FALSE(happy->generate_button()->isEnabled());
  // setCurrentIndex does not emit activated, which Qt raises only for user choices, so the test
  // emits it itself to act as a pick.
  happy->template_combo()->setCurrentIndex(1);
  Q_EMIT happy->template_combo()->activated(1);  // Custom keeps what is typed
  EXPECT_EQ(happy->instruction_edit()->toPlainText(), "   ");
  happy->template_combo()->setCurrentIndex(0);
  Q_EMIT happy->template_combo()->activated(0);  // Default brings the instruction back
  EXPECT_TRUE(happy->generate_button()->isEnabled());

  QSignalSpy requested(&panel, &EmotionsPanel::generation_requested);
  panel.set_preview_text("Hello there.");
  happy->generate_button()->click();
  ASSERT_EQ(requested.count(), 1);
  EXPECT_EQ(requested.at(0).at(0).toString(), "happy");
  // Argument 0 is the emotion id and argument 2 the preview text; argument 1 is not checked here.
  EXPECT_EQ(requested.at(0).at(2).toString(), "Hello there.");
  panel.set_generating("happy", true, "Starting generation...");
  EXPECT_FALSE(happy->generate_button()->isEnabled());
  EXPECT_TRUE(panel.get_emotion_tab("sad")->generate_button()->isEnabled()) << "other tabs stay usable";
  panel.finish_generation("happy");
  EXPECT_TRUE(happy->generate_button()->isEnabled());
}

TEST_F(EmotionRefinementPanelsTest, ADescriptionEditedInOneTabReachesTheOthersOnce) {
  EmotionsPanel panel;
  // Set before the spy exists, so only the edit in the sad tab is counted.
  panel.set_voice_description("first");
  QSignalSpy changed(&panel, &EmotionsPanel::voice_description_changed);
  panel.get_emotion_tab("sad")->description_edit()->setPlainText("second voice");
  // Every tab takes on the new text, yet the panel reports the change once.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toString(), "second voice");
  for (const EmotionPreset &preset : EmotionPreset::all())
    EXPECT_EQ(panel.get_emotion_tab(preset.id)->get_voice_description(), "second voice") << preset.id.toStdString();
}

TEST_F(EmotionRefinementPanelsTest, ProceedFollowsTheNeutralSelectionOnly) {
  EmotionsPanel panel;
  const QString sample = wav("n.wav", 1.0);
  // A selected variant outside the neutral tab does not enable proceed.
  panel.set_variant_complete("happy", 0, sample, sample, 1.0);
  panel.get_emotion_tab("happy")->variant_list()->select_variant(0);
  EXPECT_FALSE(panel.proceed_button()->isEnabled());
  EXPECT_EQ(panel.proceed_status()->text(), "Select a Neutral variant to proceed.");

  QSignalSpy neutral(&panel, &EmotionsPanel::neutral_selection_changed);
  std::vector<NeutralVariantEntry> entries;
  // Rows 0, 2, 3 and 4 are loaded and 3 is the one to select; row 1 gets no entry, so it stays
  // WAITING.
  for (int row : {0, 2, 3, 4}) entries.push_back({row, sample, sample, 1.0});
  panel.load_neutral_variants(entries, 3);
  auto *list = panel.get_emotion_tab("neutral")->variant_list();
  EXPECT_EQ(list->get_variant_row(1)->get_state(), VariantState::WAITING);
  EXPECT_EQ(list->get_selected_index(), 3);
  EXPECT_TRUE(panel.proceed_button()->isEnabled());
  EXPECT_EQ(panel.proceed_status()->text(), "Neutral variant selected. Ready to proceed.");
  // Loading with a selection emits neutral_selection_changed once.
  EXPECT_EQ(neutral.count(), 1);
  // Neutral comes first, followed by happy, which kept its earlier selection.
  EXPECT_EQ(panel.get_selected_emotions(), (QStringList{"neutral", "happy"}));

  // clear drops every selection, so proceed is disabled again.
  panel.clear();
  EXPECT_FALSE(panel.proceed_button()->isEnabled());
  EXPECT_TRUE(panel.get_selected_emotions().isEmpty());
}

TEST_F(EmotionRefinementPanelsTest, AnUploadedSampleIsSelectedAndTranscribedAtOnce) {
  EmotionsPanel panel;
  EmotionTabWidget *angry = panel.get_emotion_tab("angry");
  // Armed before the upload, since the refusal is a modal message box.
  const auto refused = test::answer_next_message_box(QMessageBox::Ok);
  const QString text_file = dir_.filePath("notes.txt");
  test::write_file(text_file, "not audio");
  angry->upload_sample(text_file);
  EXPECT_EQ(refused->title, "Unsupported Format");
  // The message ends with the refused file's extension.
  EXPECT_EQ(refused->text, "Please select a WAV, MP3, or M4A audio file.\nSelected: .txt");
  EXPECT_EQ(angry->variant_list()->get_complete_count(), 0);

  QSignalSpy transcribe(&panel, &EmotionsPanel::transcription_requested);
  // An upper-case .WAV extension is accepted, and the file name, space included, appears unchanged
  // in the status.
  const QString sample = wav("Angry Take.WAV", 12.0);
  angry->upload_sample(sample);
  // The upload becomes row 0, is selected at once and carries the 12-second duration read from the
  // file.
  EXPECT_EQ(angry->variant_list()->get_selected_index(), 0);
  EXPECT_EQ(angry->variant_list()->get_variant_row(0)->get_duration().value_or(0), 12.0);
  EXPECT_EQ(angry->status_label()->text(), "Sample uploaded: Angry Take.WAV");
  EXPECT_FALSE(angry->transcript_area()->isHidden());
  ASSERT_EQ(transcribe.count(), 1);
  // Argument 1 of the transcription request is the uploaded path.
  EXPECT_EQ(transcribe.at(0).at(1).toString(), sample);

  panel.set_emotion_transcription_error("angry", "Model not loaded");
  // The error is wrapped as "Error: " plus the message plus "...".
  EXPECT_EQ(angry->transcript_status_label()->text(), "Error: Model not loaded...");
  panel.set_emotion_transcription_complete("angry", "Get out of here.");
  EXPECT_EQ(panel.get_emotion_transcript("angry"), "Get out of here.");
  // Generating replaces the upload, and its transcript with it.
  panel.set_voice_description("x");
  panel.set_generating("angry", true);
  EXPECT_EQ(panel.get_emotion_transcript("angry"), "");
  EXPECT_TRUE(angry->transcript_area()->isHidden());
}

TEST_F(EmotionRefinementPanelsTest, RefinementRowsComeInEmotionOrderAndExtractNeedsNeutral) {
  RefinementPanel panel;
  const QString sample = wav("s.wav", 1.0);
  // Without a neutral sample, extraction stays disabled.
  panel.set_samples({{"happy", {sample, ""}}, {"sad", {sample, ""}}});
  EXPECT_EQ(panel.get_sample_emotions(), (QStringList{"happy", "sad"}));
  EXPECT_FALSE(panel.extract_button()->isEnabled());
  panel.set_samples({{"sad", {sample, ""}}, {"neutral", {sample, ""}}, {"happy", {sample, ""}}});
  // The samples are passed in a different order from the one asked for, yet the rows come out as
  // neutral, happy, sad.
  EXPECT_EQ(panel.get_sample_emotions(), (QStringList{"neutral", "happy", "sad"}));
  EXPECT_TRUE(panel.extract_button()->isEnabled());

  panel.set_extracting(true);
  std::vector<int> percents;
  for (int i = 1; i <= 3; ++i) {
    // Step i of 3 sets the bar to i*100/3, truncated: 33, 66, 100.
    panel.set_extraction_progress(i, 3, panel.get_sample_emotions().at(i - 1));
    percents.push_back(panel.progress_bar()->value());
  }
  EXPECT_EQ(percents, (std::vector<int>{33, 66, 100}));
  // The status names the emotion capitalised, with its step out of the total.
  EXPECT_EQ(panel.extraction_status()->text(), "Extracting Sad (3/3)...");

  // Errors are shown whole (they were cut after 15 characters: "✗ No ref_text ava...").
  const struct {
    QString message;
    QString shown;
  } errors[] = {{"No ref_text available for happy extraction. Please ensure transcript or preview text is provided.",
                 "✗ No ref_text available for happy extraction. Please ensure transcript or preview text is provided."},
                {"Audio not found", "✗ Audio not found"},
                {"", "✗ Extraction failed"}};
  for (const auto &e : errors) {
    panel.set_emotion_error("happy", e.message);
    EXPECT_EQ(panel.get_row("happy")->status_text(), e.shown);
  }
  panel.set_emotion_complete("neutral", "/n.pt");
  // The third argument replaces the plain check-mark text.
  panel.set_emotion_complete("sad", "/s.pt", "1.7 only");
  EXPECT_EQ(panel.get_row("sad")->status_text(), "✓ 1.7 only");
  panel.finish_extraction("happy (1.7), sad (0.6)");
  // The list of what was not extracted is shown after a fixed prefix.
  EXPECT_EQ(panel.extraction_status()->text(), "Not extracted: happy (1.7), sad (0.6)");
  EXPECT_FALSE(panel.preview_group()->isHidden());
  // Only completed rows have embedding paths; happy, last set to an error, is absent.
  EXPECT_EQ(panel.get_embedding_paths(), (std::map<QString, QString>{{"neutral", "/n.pt"}, {"sad", "/s.pt"}}));
}

TEST_F(EmotionRefinementPanelsTest, SaveNeedsANameAndACompleteNeutralAndWaitsForANewName) {
  RefinementPanel panel;
  const QString sample = wav("s.wav", 1.0);
  panel.set_samples({{"neutral", {sample, ""}}, {"happy", {sample, ""}}});
  panel.set_emotion_complete("happy", "/h.pt");
  panel.voice_name_edit()->setText("Nova");
  EXPECT_FALSE(panel.save_button()->isEnabled()) << "neutral is not extracted";
  panel.set_emotion_complete("neutral", "/n.pt");
  EXPECT_TRUE(panel.save_button()->isEnabled());

  QSignalSpy save(&panel, &RefinementPanel::save_requested);
  // A name padded with spaces is emitted trimmed, and the emotions come in sample order.
  panel.voice_name_edit()->setText("  Nova  ");
  panel.save_button()->click();
  ASSERT_EQ(save.count(), 1);
  EXPECT_EQ(save.at(0).at(0).toString(), "Nova");
  EXPECT_EQ(save.at(0).at(1).toStringList(), (QStringList{"neutral", "happy"}));

  panel.set_saving(true, "Saving voice...");
  // While saving, the name cannot be edited.
  EXPECT_FALSE(panel.voice_name_edit()->isEnabled());
  panel.set_save_complete("Nova");
  EXPECT_EQ(panel.save_status()->text(), "Voice 'Nova' saved successfully!");
  EXPECT_FALSE(panel.save_button()->isEnabled()) << "until the name changes";
  // Typing one key makes the name "Nova2", which differs from the saved name and re-enables save.
  QTest::keyClick(panel.voice_name_edit(), Qt::Key_2);
  EXPECT_TRUE(panel.save_button()->isEnabled());
  panel.set_save_error("Voice name is required");
  // A save error is shown after the prefix "Save failed: ".
  EXPECT_EQ(panel.save_status()->text(), "Save failed: Voice name is required");
}

}  // namespace
}  // namespace ondrel
