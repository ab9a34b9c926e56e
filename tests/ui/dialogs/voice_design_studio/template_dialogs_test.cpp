/*
 * Checks the category and template name dialogs: blank and overlong names, duplicate names matched
 * without regard to case but reported in their stored spelling, trimming of accepted values, and
 * the static helpers that run each dialog modally. Some tests drive the widgets directly with
 * QTest; others pass a callback to on_next_modal, which acts on the dialog once it is shown
 * modally, then read what that helper recorded (title, whether it was seen).
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/qt_printers.h"
#include "ui/dialogs/voice_design_studio/add_category_dialog.h"
#include "ui/dialogs/voice_design_studio/template_form_dialog.h"
#include "modal_helpers.h"

namespace ondrel {
namespace {

TEST(AddCategoryDialogTest, CreateNeedsANameAndRefusesAnExistingOneInItsOwnSpelling) {
  // The existing names decide duplicates: typing "my custom voices" clashes with "My Custom
  // Voices" even though the case differs.
  AddCategoryDialog dialog({"Narrators", "My Custom Voices"});
  dialog.show();
  // Whitespace alone counts as an empty name, so Create stays disabled.
  QTest::keyClicks(dialog.name_edit(), "   ");
  EXPECT_FALSE(dialog.create_button()->isEnabled());

  dialog.name_edit()->clear();
  QTest::keyClicks(dialog.name_edit(), "my custom voices");
  ASSERT_TRUE(dialog.create_button()->isEnabled());
  // On a duplicate the dialog stays open, shows the error in the stored spelling and selects the
  // typed text so the next keystrokes replace it.
  QTest::mouseClick(dialog.create_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.error_label()->isHidden());
  EXPECT_EQ(dialog.error_label()->text(), "Category 'My Custom Voices' already exists");
  EXPECT_EQ(dialog.name_edit()->selectedText(), "my custom voices");

  // Typing hides the error; a long name stops at 50 characters.
  QTest::keyClicks(dialog.name_edit(), QString(60, QLatin1Char('x')));
  EXPECT_TRUE(dialog.error_label()->isHidden());
  EXPECT_EQ(dialog.name_edit()->text().size(), 50);

  // Surrounding spaces are trimmed on accept: "  Games  " comes back as "Games".
  dialog.name_edit()->setText("  Games  ");
  QTest::keyClick(dialog.name_edit(), Qt::Key_Return);  // Create is the default button
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.category_name(), "Games");
}

TEST(AddCategoryDialogTest, StaticCallReturnsNothingWhenCancelled) {
  // Rejecting as soon as the dialog is modal makes get_new_category return an empty result; the
  // helper also records the dialog's title.
  auto answer = test::on_next_modal([](QWidget *modal) { static_cast<QDialog *>(modal)->reject(); });
  EXPECT_FALSE(AddCategoryDialog::get_new_category(nullptr, {}));
  EXPECT_EQ(answer->title, "Add Category");
}

TEST(AddTemplateDialogTest, NeedsNameAndDescriptionAndChecksTheCategorysNames) {
  // With an empty initial description, Confirm needs both a name and a description; a name alone
  // leaves it disabled.
  AddTemplateDialog empty_start("Narrators", "", {"Audiobook Narrator"});
  EXPECT_EQ(empty_start.description_edit()->toPlainText(), "");
  EXPECT_FALSE(empty_start.confirm_button()->isEnabled());
  QTest::keyClicks(empty_start.name_edit(), "Mine");
  EXPECT_FALSE(empty_start.confirm_button()->isEnabled());

  // Runs inside the modal dialog: the first name clashes and leaves it open with the error, the
  // second is accepted and ends get_new_template.
  auto answer = test::on_next_modal([](QWidget *modal) {
    auto *dialog = static_cast<AddTemplateDialog *>(modal);
    dialog->name_edit()->setText("AUDIOBOOK narrator");
    dialog->confirm_button()->click();
    EXPECT_EQ(dialog->error_label()->text(), "Template 'Audiobook Narrator' already exists in this category");
    dialog->name_edit()->setText(" Deep Narrator ");
    dialog->confirm_button()->click();
  });
  // The prefilled description has surrounding spaces; both returned values come back trimmed.
  const auto [name, description] =
      AddTemplateDialog::get_new_template(nullptr, "Narrators", "  A deep voice.  ", {"Audiobook Narrator"});
  EXPECT_TRUE(answer->seen);
  EXPECT_EQ(name, QString("Deep Narrator"));
  EXPECT_EQ(description, QString("A deep voice."));
}

TEST(EditTemplateDialogTest, KeepingTheNameOrItsCaseIsAllowedButAnotherTemplatesNameIsNot) {
  // The edit dialog starts enabled with the template's current values, and its own name in any
  // case is allowed while another template's name is refused.
  EditTemplateDialog dialog("Moods", "Calm", "Soft.", {"Calm", "Angry"});
  EXPECT_TRUE(dialog.confirm_button()->isEnabled());
  EXPECT_EQ(dialog.confirm_button()->text(), "Save");
  dialog.name_edit()->setText("angry");
  dialog.confirm_button()->click();
  EXPECT_EQ(dialog.error_label()->text(), "Template 'Angry' already exists in this category");
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // "CALM" passes the name check as this template's own name, so the blank description is the
  // error reported.
  dialog.description_edit()->setPlainText("   ");
  dialog.name_edit()->setText("CALM");
  dialog.confirm_button()->click();
  EXPECT_EQ(dialog.error_label()->text(), "Voice description cannot be empty");
  dialog.description_edit()->setPlainText("Softer.");
  dialog.confirm_button()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The accepted name keeps the typed case rather than the stored one, and the edit counts as a
  // change.
  EXPECT_EQ(dialog.template_name(), "CALM");
  EXPECT_TRUE(dialog.has_changes());

  // Confirming untouched values still accepts, but reports no changes.
  EditTemplateDialog unchanged("Moods", "Calm", "Soft.", {"Calm"});
  unchanged.confirm_button()->click();
  EXPECT_EQ(unchanged.result(), QDialog::Accepted);
  EXPECT_FALSE(unchanged.has_changes());
}

}  // namespace
}  // namespace ondrel
