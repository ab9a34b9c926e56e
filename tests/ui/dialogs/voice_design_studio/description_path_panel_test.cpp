/*
 * Drives the studio's description panel as a live widget over a temporary app root. Each test
 * types into it, clicks it or calls its setters, then checks widget states, emitted signals and
 * the files written under that root. The tests cover the generate request and its progress labels,
 * and how editing clears a chosen result. They also cover the template picker with its add, edit
 * and delete dialogs, and the clone sample panel's format, length and transcript checks. Modal
 * dialogs are answered by handlers that poll for the next modal, so each handler is armed before
 * the action that opens the dialog.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "models/voice_templates.h"
#include "modal_helpers.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/test_wav.h"
#include "ui/dialogs/voice_design_studio/clone_sample_panel.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/template_form_dialog.h"
#include "ui/dialogs/voice_design_studio/voice_template_picker.h"

namespace ondrel {
namespace {

// Each test gets a fresh, shown panel and a fresh temporary root; the helpers below reach the
// picker's combos and named child widgets.
class DescriptionPathPanelTest : public ::testing::Test {
 protected:
  // The panel is shown at a fixed size so that simulated mouse clicks land on laid-out buttons.
  DescriptionPathPanelTest() {
    panel_ = std::make_unique<DescriptionPathPanel>();
    panel_->resize(600, 500);
    panel_->show();
  }
  // Writes a 200 Hz tone of the given length, at amplitude 0.3, as an 8000 Hz WAV under the
  // temporary root, then returns its path; calling it twice with one name rewrites the same file.
  QString wav(const QString &name, double seconds) {
    const QString path = root_.file(name);
    test::write_file(path, test::make_wav(test::make_tone(200, seconds, 8000, 0.3), 8000));
    return path;
  }
  QComboBox *categories() const { return panel_->template_picker()->category_combo(); }
  QComboBox *templates() const { return panel_->template_picker()->template_combo(); }
  // Looks a child widget up by its object name, anywhere under the panel; it gives null when no
  // child of that type has the name.
  template <typename T>
  T *find(const char *name) const { return panel_->findChild<T *>(QString::fromLatin1(name)); }

  // root_ is declared before panel_, so it is built first and destroyed last: the panel is created
  // inside the temporary root and is gone before the root is removed.
  test::TempAppRoot root_;
  std::unique_ptr<DescriptionPathPanel> panel_;
};

TEST_F(DescriptionPathPanelTest, GenerateNeedsADescriptionAndFallsBackToTheDefaultPreviewText) {
  QSignalSpy requests(panel_.get(), &DescriptionPathPanel::generate_requested);
  EXPECT_FALSE(panel_->generate_button()->isEnabled());
  // Spaces alone in the preview text count neither as content nor as enough to generate.
  QTest::keyClicks(panel_->preview_edit(), "   ");
  EXPECT_FALSE(panel_->generate_button()->isEnabled());
  EXPECT_FALSE(panel_->has_content());
  panel_->preview_edit()->clear();
  QTest::keyClicks(panel_->description_edit(), "a warm, deep male voice, slow and calm");
  EXPECT_TRUE(panel_->has_content());
  // The chosen language is passed through as the third argument of the request.
  panel_->language_combo()->setCurrentText("German");
  QTest::mouseClick(panel_->generate_button(), Qt::LeftButton);
  ASSERT_EQ(requests.count(), 1);
  // The arguments come in the order description, preview text, language; the empty preview becomes
  // DEFAULT_PREVIEW_TEXT.
  EXPECT_EQ(requests.at(0),
            (QList<QVariant>{"a warm, deep male voice, slow and calm", DescriptionPathPanel::DEFAULT_PREVIEW_TEXT, "German"}));

  // Starting generation disables the button, switches to the Create tab and reveals the result
  // group.
  panel_->set_generating(true, "Starting generation...");
  EXPECT_FALSE(panel_->generate_button()->isEnabled());
  EXPECT_EQ(panel_->sub_tabs()->currentIndex(), DescriptionPathPanel::CREATE_TAB);
  EXPECT_FALSE(panel_->result_group()->isHidden());
  // Variant indexes are zero-based while the label counts from one, so index 1 reads as "2/5".
  panel_->set_variant_generating(1);
  EXPECT_EQ(panel_->progress_label()->text(), "Generating variant 2/5...");
  panel_->set_variant_complete(0, wav("v0.wav", 1), wav("v0.wav", 1), 1.0);
  // One finished variant out of five gives "1/5".
  EXPECT_EQ(panel_->status_label()->text(), "1/5 variants ready. Select one to save.");
  panel_->finish_generation();
  EXPECT_TRUE(panel_->generate_button()->isEnabled());
  EXPECT_TRUE(panel_->progress_bar()->isHidden());
}

TEST_F(DescriptionPathPanelTest, EditingAfterASelectionClearsTheResultButKeepsTheFiles) {
  QTest::keyClicks(panel_->description_edit(), "bright");
  panel_->set_generating(true);
  const QString file = wav("v2.wav", 2);
  panel_->set_variant_complete(2, file, file, 2.0);
  panel_->finish_generation();
  panel_->set_voice_name("Sunny");
  // select_variant reports whether the row could be chosen; row 2 has just completed, so it can.
  ASSERT_TRUE(panel_->variant_list()->select_variant(2));
  EXPECT_TRUE(panel_->refine_button()->isEnabled());
  EXPECT_EQ(panel_->get_selected_variant_index(), 2);

  QSignalSpy changed(panel_.get(), &DescriptionPathPanel::content_changed);
  // One typed character after a selection emits content_changed once and discards the whole
  // result, including the voice name and the refine option.
  QTest::keyClicks(panel_->description_edit(), "!");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(panel_->result_group()->isHidden());
  EXPECT_EQ(panel_->variant_list()->get_complete_count(), 0);
  EXPECT_FALSE(panel_->has_variant_selection());
  EXPECT_EQ(panel_->get_voice_name(), "");
  EXPECT_FALSE(panel_->refine_button()->isEnabled());
  // Only the panel's rows are dropped; the variant's WAV file stays on disk.
  EXPECT_TRUE(QFile::exists(file));

  // Editing before any selection keeps the rows.
  panel_->set_generating(true);
  panel_->set_variant_complete(0, file, file, 2.0);
  // With a completed row but no selection, an edit leaves the rows in place.
  QTest::keyClicks(panel_->description_edit(), "?");
  EXPECT_EQ(panel_->variant_list()->get_complete_count(), 1);
}

TEST_F(DescriptionPathPanelTest, BuiltInTemplatesFillTheDescriptionAndCannotBeEdited) {
  categories()->setCurrentText("Characters");
  EXPECT_TRUE(templates()->isEnabled());
  EXPECT_EQ(templates()->count(), 6);  // placeholder, four templates, "+ Add Template"
  // Text typed before a template is chosen is replaced by the template's description.
  panel_->description_edit()->setPlainText("something typed before");
  templates()->setCurrentText("Wise Mentor");
  // The expected value is the built-in text looked up by category and template name, then trimmed.
  EXPECT_EQ(panel_->get_description(), find_template(*find_category(builtin_voice_templates(), "Characters"), "Wise Mentor")->trimmed());
  // Built-in templates offer neither edit nor delete.
  EXPECT_FALSE(panel_->template_picker()->edit_button()->isEnabled());
  EXPECT_FALSE(panel_->template_picker()->delete_button()->isEnabled());
}

TEST_F(DescriptionPathPanelTest, CancellingAddCategoryLeavesThePlaceholder) {
  // Armed before the category change, because choosing the add option opens a modal dialog whose
  // exec() blocks until this handler rejects it.
  auto answer = test::on_next_modal([](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
  categories()->setCurrentText(VoiceTemplatePicker::ADD_CATEGORY_OPTION);
  EXPECT_EQ(answer->title, "Add Category");
  // After the cancel, the combo returns to the placeholder at index 0 and no template can be
  // picked.
  EXPECT_EQ(categories()->currentIndex(), 0);
  EXPECT_FALSE(templates()->isEnabled());
}

TEST_F(DescriptionPathPanelTest, CustomCategoryAndTemplateRoundTripThroughTheDialogs) {
  // Add a category named with an emoji and punctuation.
  auto category_answer = test::on_next_modal([](QWidget *modal) {
    auto *dialog = static_cast<QDialog *>(modal);
    // The dialog's fields are reached by their object names.
    dialog->findChild<QLineEdit *>("category_name_edit")->setText("🎮 Games & More");
    dialog->findChild<QPushButton *>("create_button")->click();
  });
  categories()->setCurrentText(VoiceTemplatePicker::ADD_CATEGORY_OPTION);
  ASSERT_TRUE(category_answer->seen);
  EXPECT_EQ(categories()->currentText(), "🎮 Games & More");
  EXPECT_EQ(templates()->count(), 2);  // placeholder and "+ Add Template"

  // The description typed here is expected to pre-fill the add-template dialog.
  panel_->description_edit()->setPlainText("A gruff dwarf.");
  auto template_answer = test::on_next_modal([](QWidget *modal) {
    auto *dialog = static_cast<AddTemplateDialog *>(modal);
    EXPECT_EQ(dialog->description_edit()->toPlainText(), "A gruff dwarf.");
    dialog->name_edit()->setText("Dwarf v1.0");
    dialog->confirm_button()->click();
  });
  templates()->setCurrentText(VoiceTemplatePicker::ADD_TEMPLATE_OPTION);
  ASSERT_TRUE(template_answer->seen);
  EXPECT_EQ(templates()->currentText(), "Dwarf v1.0");
  EXPECT_TRUE(panel_->template_picker()->edit_button()->isEnabled());
  // The stored path drops the emoji, ampersand, spaces and dot: "🎮 Games & More" becomes folder
  // Games_More, and "Dwarf v1.0" becomes Dwarf_v10.json.
  EXPECT_TRUE(QFile::exists(root_.file("config/templates/Games_More/Dwarf_v10.json")));

  // Edit it.
  auto edit_answer = test::on_next_modal([](QWidget *modal) {
    auto *dialog = static_cast<EditTemplateDialog *>(modal);
    dialog->name_edit()->setText("Dwarf");
    dialog->description_edit()->setPlainText("A very gruff dwarf.");
    dialog->confirm_button()->click();
  });
  QTest::mouseClick(panel_->template_picker()->edit_button(), Qt::LeftButton);
  ASSERT_TRUE(edit_answer->seen);
  EXPECT_EQ(templates()->currentText(), "Dwarf");
  EXPECT_EQ(panel_->get_description(), "A very gruff dwarf.");
  // Renaming removes the file stored under the old name.
  EXPECT_FALSE(QFile::exists(root_.file("config/templates/Games_More/Dwarf_v10.json")));

  // A fresh panel (a new studio) sees both.
  DescriptionPathPanel fresh;
  fresh.template_picker()->category_combo()->setCurrentText("🎮 Games & More");
  // Item 0 is the placeholder, so the renamed template is item 1 in a panel built after the edit.
  EXPECT_EQ(fresh.template_picker()->template_combo()->itemText(1), "Dwarf");

  // Delete, after saying yes.
  auto delete_answer = test::answer_next_message_box(QMessageBox::Yes);
  QTest::mouseClick(panel_->template_picker()->delete_button(), Qt::LeftButton);
  // The confirmation names the template being deleted.
  EXPECT_EQ(delete_answer->text, "Are you sure you want to delete the template 'Dwarf'?\n\nThis action cannot be undone.");
  EXPECT_EQ(templates()->currentIndex(), 0);
  EXPECT_FALSE(panel_->template_picker()->delete_button()->isEnabled());
  // Once its only template is deleted, the category folder is gone as well.
  EXPECT_FALSE(QFileInfo::exists(root_.file("config/templates/Games_More")));
}

TEST_F(DescriptionPathPanelTest, CloneSamplesAreCheckedForFormatAndLength) {
  CloneSamplePanel *clone = panel_->clone_panel();
  auto *warning = clone->findChild<QLabel *>("clone_warning_label");
  // Boundaries: exactly 3.0 and 30.0 seconds give no warning, while 2.5 and 31.0 each give their
  // own text.
  const std::vector<std::pair<double, QString>> cases = {
      {2.5, "Warning: Audio should be at least 3 seconds for best results"},
      {3.0, ""},
      {30.0, ""},
      {31.0, "Warning: Only the first 30 seconds will be used"},
  };
  for (const auto &[seconds, expected] : cases) {
    clone->load_file(wav(QStringLiteral("sample_%1.wav").arg(seconds), seconds));
    // A hidden warning compares as an empty string, so an empty expectation means hidden; the
    // streamed seconds name the failing case.
    EXPECT_EQ(warning->isHidden() ? QString() : warning->text(), expected) << seconds;
  }
  // These reflect the last file loaded, the 31 s sample: the duration is shown as m:ss and the
  // 8000 Hz rate as 8.0kHz.
  EXPECT_EQ(clone->findChild<QLabel *>("clone_duration_value")->text(), "0:31");
  EXPECT_EQ(clone->findChild<QLabel *>("clone_format_value")->text(), "WAV, 8.0kHz");
  EXPECT_FALSE(clone->findChild<QGroupBox *>("clone_transcript_group")->isHidden());

  // A four-byte file with a .flac name is refused as unsupported, and the info and transcript
  // groups are hidden.
  test::write_file(root_.file("song.flac"), "fLaC");
  clone->load_file(root_.file("song.flac"));
  EXPECT_EQ(clone->findChild<QLabel *>("clone_selected_file_label")->text(),
            "Error: Unsupported format. Please use WAV, MP3, or M4A");
  EXPECT_TRUE(clone->findChild<QGroupBox *>("clone_file_info_group")->isHidden());
  EXPECT_TRUE(clone->findChild<QGroupBox *>("clone_transcript_group")->isHidden());
  // A path with no file behind it leaves no loaded path.
  clone->load_file(root_.file("gone.wav"));
  EXPECT_EQ(clone->findChild<QLabel *>("clone_selected_file_label")->text(), "Error: File not found");
  EXPECT_EQ(clone->loaded_path(), "");
}

// A clone needs the words said in its recording: going on without them used to be allowed,
// and the extraction then failed. A typed transcript will do; a name may stay empty.
TEST_F(DescriptionPathPanelTest, ProceedNeedsATranscriptTypedOrTranscribed) {
  QSignalSpy proceed(panel_.get(), &DescriptionPathPanel::clone_proceed_requested);
  QSignalSpy transcribe(panel_.get(), &DescriptionPathPanel::clone_transcribe_requested);
  const QString sample = wav("sample.wav", 4);
  panel_->sub_tabs()->setCurrentIndex(DescriptionPathPanel::CLONE_TAB);
  panel_->clone_panel()->load_file(sample);
  // A loaded sample alone does not enable proceed, and the tooltip points at the missing
  // transcript.
  EXPECT_FALSE(find<QPushButton>("clone_proceed_button")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("clone_proceed_button")->toolTip().contains("transcript"));
  // Clicking the disabled button emits nothing.
  QTest::mouseClick(find<QPushButton>("clone_proceed_button"), Qt::LeftButton);
  EXPECT_EQ(proceed.count(), 0);
  find<QPlainTextEdit>("clone_transcript_edit")->setPlainText("  Hello there.  ");
  QTest::mouseClick(find<QPushButton>("clone_proceed_button"), Qt::LeftButton);
  ASSERT_EQ(proceed.count(), 1);
  // The arguments are path, trimmed transcript and voice name; a blank name arrives as an empty
  // string.
  EXPECT_EQ(proceed.at(0), (QList<QVariant>{sample, "Hello there.", ""}));
  find<QPlainTextEdit>("clone_transcript_edit")->clear();
  EXPECT_FALSE(find<QPushButton>("clone_proceed_button")->isEnabled());

  QTest::mouseClick(find<QPushButton>("clone_transcribe_button"), Qt::LeftButton);
  ASSERT_EQ(transcribe.count(), 1);
  panel_->set_clone_transcribing(true);
  EXPECT_FALSE(find<QPushButton>("clone_transcribe_button")->isEnabled());
  // A transcription error is shown with an "Error: " prefix and brings up a retry button.
  panel_->set_clone_transcription_error("the recogniser gave up");
  EXPECT_EQ(find<QLabel>("clone_transcribe_status")->text(), "Error: the recogniser gave up");
  EXPECT_FALSE(find<QPushButton>("clone_transcribe_retry_button")->isHidden());
  // Retry emits a second transcription request and hides itself again.
  QTest::mouseClick(find<QPushButton>("clone_transcribe_retry_button"), Qt::LeftButton);
  EXPECT_EQ(transcribe.count(), 2);
  EXPECT_TRUE(find<QPushButton>("clone_transcribe_retry_button")->isHidden());
  panel_->set_clone_transcription_complete("  Every morning I walk.  ");
  find<QLineEdit>("clone_voice_name_edit")->setText(" River ");
  QTest::mouseClick(find<QPushButton>("clone_proceed_button"), Qt::LeftButton);
  // Both the transcribed text and the typed name arrive trimmed.
  EXPECT_EQ(proceed.at(1), (QList<QVariant>{sample, "Every morning I walk.", "River"}));
}

}  // namespace
}  // namespace ondrel
