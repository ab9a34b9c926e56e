/*
 * Exercises the critical error dialog and the microphone control widget in a plain Qt application,
 * without an X server. Dialog tests build dialogs with and without details and with Continue
 * allowed or not, then check which buttons exist, their defaults, accessibility text, the details
 * pane's growth and the clipboard report. show_error is modal, so each case first arms
 * when_dialog_open, whose timer fires inside the dialog's own event loop and picks the button.
 * Microphone tests check that set_muted restyles without signalling, that clicks do signal, and
 * how volume is clamped and rounded down.
 */
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "support/async_test.h"
#include "ui/components/critical_error_dialog.h"
#include "ui/components/mic_control_widget.h"

namespace ondrel {
namespace {

// Acts on the modal dialog once it is up.
void when_dialog_open(std::function<void(CriticalErrorDialog *)> action) {
  // The timer must be armed before show_error blocks; its 50 ms wait runs inside the modal loop.
  // ASSERT_NE only returns from this lambda, not from the test.
  QTimer::singleShot(50, [action] {
    auto *dialog = qobject_cast<CriticalErrorDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    action(dialog);
  });
}

TEST(CriticalErrorDialogTest, ButtonsDependOnDetailsAndContinue) {
  CriticalErrorDialog plain(QStringLiteral("Oops"), QStringLiteral("Something broke"));
  EXPECT_EQ(plain.details_button(), nullptr);
  EXPECT_EQ(plain.copy_button(), nullptr);
  ASSERT_NE(plain.continue_button(), nullptr);
  EXPECT_TRUE(plain.continue_button()->isDefault());
  EXPECT_EQ(plain.accessibleName(), QStringLiteral("Error: Oops"));
  EXPECT_EQ(plain.accessibleDescription(), QStringLiteral("Something broke"));
  EXPECT_EQ(plain.minimumSize(), QSize(450, 200));

  // A false last argument withholds Continue, so Exit becomes the default button and a details
  // string adds Copy.
  CriticalErrorDialog fatal(QStringLiteral("Fatal"), QStringLiteral("Cannot go on"), QStringLiteral("trace"), false);
  EXPECT_EQ(fatal.continue_button(), nullptr);
  EXPECT_TRUE(fatal.exit_button()->isDefault());
  EXPECT_NE(fatal.copy_button(), nullptr);
  // Every button and the details text pane must carry an accessible name; the object name is
  // printed to identify a failure.
  for (auto *widget : fatal.findChildren<QWidget *>()) {
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QPlainTextEdit *>(widget)) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
  }
}

TEST(CriticalErrorDialogTest, DetailsToggleShowsThePaneAndGrows) {
  CriticalErrorDialog dialog(QStringLiteral("Oops"), QStringLiteral("Broke"), QStringLiteral("at line 42"));
  dialog.show();
  QApplication::processEvents();
  const int height_before = dialog.height();
  EXPECT_FALSE(dialog.details_pane()->isVisible());
  QTest::mouseClick(dialog.details_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.details_expanded());
  EXPECT_TRUE(dialog.details_pane()->isVisible());
  EXPECT_EQ(dialog.details_button()->text(), QStringLiteral("Hide Details"));
  // Opening the details adds exactly 150 pixels of height, and closing them removes the same 150.
  EXPECT_EQ(dialog.height(), height_before + 150);
  EXPECT_TRUE(dialog.details_pane()->isReadOnly());
  QTest::mouseClick(dialog.details_button(), Qt::LeftButton);
  EXPECT_FALSE(dialog.details_pane()->isVisible());
  EXPECT_EQ(dialog.details_button()->text(), QStringLiteral("Show Details"));
  EXPECT_EQ(dialog.height(), height_before);
}

TEST(CriticalErrorDialogTest, CopyDetailsPutsAReportOnTheClipboard) {
  CriticalErrorDialog dialog(QStringLiteral("Oops"), QStringLiteral("Broke"), QStringLiteral("at line 42"));
  QTest::mouseClick(dialog.copy_button(), Qt::LeftButton);
  const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  // Ten lines: eight fixed ones, a timestamp line, and an empty string after the report's final
  // line break.
  ASSERT_EQ(lines.size(), 10);
  EXPECT_EQ(lines.mid(0, 8), (QStringList{"Ondrel Error Report", "==================", "Title: Oops",
                                          "Message: Broke", "", "Technical Details:", "at line 42", ""}));
  // The first six characters of the ninth line are dropped and the rest must parse as an ISO date.
  EXPECT_TRUE(QDateTime::fromString(lines.at(8).mid(6), Qt::ISODate).isValid()) << lines.at(8).toStdString();
  EXPECT_TRUE(lines.at(9).isEmpty());  // final line break
  EXPECT_EQ(dialog.copy_button()->text(), QStringLiteral("Copied!"));
  // After a copy the button reads "Copied!" and must return to "Copy Details" on its own within
  // four seconds.
  EXPECT_TRUE(test::process_events_until([&] { return dialog.copy_button()->text() == "Copy Details"; },
                                         std::chrono::seconds(4)));
}

TEST(CriticalErrorDialogTest, ShowErrorReturnsTheChoice) {
  when_dialog_open([](CriticalErrorDialog *dialog) { dialog->continue_button()->click(); });
  // A true last argument allows Continue; Continue returns true and Exit returns false.
  EXPECT_TRUE(CriticalErrorDialog::show_error(nullptr, "Oops", "Broke", "trace", true));
  when_dialog_open([](CriticalErrorDialog *dialog) { dialog->exit_button()->click(); });
  EXPECT_FALSE(CriticalErrorDialog::show_error(nullptr, "Oops", "Broke", "trace", true));
  // Closing the dialog from its frame counts as Exit.
  when_dialog_open([](CriticalErrorDialog *dialog) { dialog->close(); });
  // Empty details still open the dialog; closing it counts as Exit.
  EXPECT_FALSE(CriticalErrorDialog::show_error(nullptr, "Oops", "Broke", {}, true));
  // Escape too.
  when_dialog_open([](CriticalErrorDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  EXPECT_FALSE(CriticalErrorDialog::show_error(nullptr, "Oops", "Broke", {}, true));
  // Enter takes the default: Continue when allowed.
  when_dialog_open([](CriticalErrorDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
  EXPECT_TRUE(CriticalErrorDialog::show_error(nullptr, "Oops", "Broke", {}, true));
}

TEST(MicControlWidgetTest, SetMutedChangesLookWithoutSignal) {
  MicControlWidget mic;
  QSignalSpy toggled(&mic, &MicControlWidget::mute_toggled);
  EXPECT_EQ(mic.mute_button()->toolTip(), QStringLiteral("Toggle microphone mute (Ctrl+M)"));
  mic.set_muted(true);
  EXPECT_TRUE(mic.is_muted());
  EXPECT_TRUE(mic.mute_button()->isChecked());
  EXPECT_TRUE(mic.mute_button()->styleSheet().contains(QStringLiteral("#dc3545")));
  // The tooltip's second line names the device; with none set it reads "No microphone".
  EXPECT_EQ(mic.mute_button()->toolTip(), QStringLiteral("Unmute microphone\nNo microphone"));
  // set_muted changes only the look; mute_toggled is left for user clicks.
  EXPECT_EQ(toggled.count(), 0);
  mic.set_enabled_state(false);
  EXPECT_TRUE(mic.mute_button()->styleSheet().contains(QStringLiteral("#6c757d")));
  EXPECT_FALSE(mic.volume_slider()->isEnabled());
}

TEST(MicControlWidgetTest, ClickTogglesAndReports) {
  MicControlWidget mic;
  mic.show();
  mic.set_device_name(QStringLiteral("Headset"));
  QSignalSpy toggled(&mic, &MicControlWidget::mute_toggled);
  QTest::mouseClick(mic.mute_button(), Qt::LeftButton);
  ASSERT_EQ(toggled.count(), 1);
  // The first click mutes, so the signal carries true; the second carries false.
  EXPECT_TRUE(toggled.at(0).at(0).toBool());
  EXPECT_EQ(mic.mute_button()->toolTip(), QStringLiteral("Unmute microphone\nHeadset"));
  QTest::mouseClick(mic.mute_button(), Qt::LeftButton);
  EXPECT_FALSE(toggled.at(1).at(0).toBool());
  EXPECT_TRUE(mic.mute_button()->styleSheet().contains(QStringLiteral("#28a745")));
}

TEST(MicControlWidgetTest, VolumeIsClampedAndTruncated) {
  MicControlWidget mic;
  QSignalSpy changed(&mic, &MicControlWidget::volume_changed);
  mic.set_volume(1.7);
  EXPECT_EQ(mic.volume_slider()->value(), 100);
  // The slider already starts at 100, so clamping 1.7 to 100 changes nothing and emits nothing.
  EXPECT_EQ(changed.count(), 0);  // already at 100
  mic.set_volume(0.555);
  // 0.555 becomes 55.5 percent, cut down to 55, and the signal reports 55 / 100 = 0.55.
  EXPECT_EQ(mic.volume_slider()->value(), 55);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_DOUBLE_EQ(changed.at(0).at(0).toDouble(), 0.55);
  EXPECT_EQ(mic.volume_label()->text(), QStringLiteral("55%"));
  // Negative input clamps to 0, and get_volume reads back 0.0.
  mic.set_volume(-3);
  EXPECT_EQ(mic.volume_slider()->value(), 0);
  EXPECT_DOUBLE_EQ(mic.get_volume(), 0.0);
}

}  // namespace
}  // namespace ondrel
