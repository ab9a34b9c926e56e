/*
 * Tests the virtual microphone setup dialog built for Windows and for Linux. The group titles and
 * label texts are read by walking the dialog's children, and buttons are found by their text.
 * Download clicks are caught by an https handler instead of a browser, and each emits url_opened.
 * On Linux, one button creates or removes the program's own microphone. It is enabled by
 * set_create_microphone_available, turned off while a request runs, and set back by
 * show_create_result.
 */
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "ui/components/virtual_mic_setup_dialog.h"

namespace ondrel {
namespace {

// Receives the pages the guide opens instead of a web browser.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // QDesktopServices hands every https URL to the slot named "open", so it must stay a slot taking
  // a QUrl. The destructor unregisters it so later openings go back to the default handler.
  UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
  ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  QStringList opened;
 public Q_SLOTS:
  void open(const QUrl &url) { opened << url.toString(); }
};

// Titles come in findChildren's order, and the Windows test compares that whole ordered list.
QStringList group_titles(const QWidget &dialog) {
  QStringList titles;
  for (auto *group : dialog.findChildren<QGroupBox *>()) titles << group->title();
  return titles;
}

// Label texts are joined raw, markup included, so the tests can look for a phrase such as one
// containing <b> wherever it sits.
QString all_text(const QWidget &dialog) {
  QStringList texts;
  for (auto *label : dialog.findChildren<QLabel *>()) texts << label->text();
  return texts.join(QLatin1Char('\n'));
}

// Gives the first push button whose text matches exactly, or nullptr; the tests click the result
// directly, so the named buttons must exist.
QPushButton *button(const QWidget &dialog, const QString &text) {
  for (auto *b : dialog.findChildren<QPushButton *>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

TEST(VirtualMicSetupDialogTest, WindowsGuideLeadsToTheDriverDownloads) {
  VirtualMicSetupDialog dialog(VirtualMicSetupDialog::Platform::WINDOWS);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Virtual Microphone Setup"));
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.minimumSize(), QSize(500, 450));
  EXPECT_EQ(group_titles(dialog), (QStringList{"Option 1: VB-Audio Cable (Recommended - Free)",
                                               "Option 2: Voicemeeter (Advanced - Free)", "Ondrel Configuration"}));
  const auto *heading = dialog.findChild<QLabel *>(QStringLiteral("heading"));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QStringLiteral("Virtual Microphone Not Detected"));
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(heading->font().pointSize(), 12);
  const QString text = all_text(dialog);
  EXPECT_TRUE(text.contains(QStringLiteral("Without it, your friends won't hear your generated speech.")));
  EXPECT_TRUE(text.contains(QStringLiteral("<b>Restart your computer</b> (required for the driver to load)")));
  EXPECT_TRUE(text.contains(QStringLiteral("set Virtual Microphone to \"CABLE Input (VB-Audio Virtual Cable)\"")));
  // The Windows guide never mentions the built-in microphone and has no create button.
  EXPECT_FALSE(text.contains(QStringLiteral("Ondrel Microphone")));
  EXPECT_EQ(dialog.create_microphone_button(), nullptr);
  EXPECT_EQ(dialog.findChild<QScrollArea *>()->frameShape(), QFrame::NoFrame);

  UrlCatcher catcher;
  test::LogCapture log;
  QSignalSpy opened(&dialog, &VirtualMicSetupDialog::url_opened);
  button(dialog, QStringLiteral("Download VB-Audio Cable"))->click();
  button(dialog, QStringLiteral("Download Voicemeeter"))->click();
  EXPECT_EQ(catcher.opened, (QStringList{"https://vb-audio.com/Cable/", "https://vb-audio.com/Voicemeeter/"}));
  EXPECT_TRUE(log.contains(QStringLiteral("Opened URL: https://vb-audio.com/Cable/")));
  EXPECT_EQ(opened.count(), 2);

  dialog.show();
  // Close must hide a shown dialog.
  button(dialog, QStringLiteral("Close"))->click();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(VirtualMicSetupDialogTest, LinuxGuideOffersTheProgramsOwnMicrophone) {
  VirtualMicSetupDialog dialog(VirtualMicSetupDialog::Platform::LINUX);
  EXPECT_EQ(group_titles(dialog).first(), QStringLiteral("Option 1: Ondrel Microphone (Recommended - Built in)"));
  const QString text = all_text(dialog);
  EXPECT_TRUE(text.contains(QStringLiteral("set your microphone to \"Ondrel Microphone\"")));
  EXPECT_TRUE(text.contains(QStringLiteral("set Virtual Microphone to \"Ondrel Virtual Cable\"")));
  EXPECT_FALSE(text.contains(QStringLiteral("Administrator")));

  // Nobody who could create it yet: the button waits.
  auto *create = dialog.create_microphone_button();
  ASSERT_NE(create, nullptr);
  // The button stays disabled until set_create_microphone_available(true) says something can
  // create the microphone.
  EXPECT_FALSE(create->isEnabled());

  dialog.set_create_microphone_available(true);
  QSignalSpy requested(&dialog, &VirtualMicSetupDialog::create_virtual_microphone_requested);
  create->click();
  EXPECT_EQ(requested.count(), 1);
  EXPECT_FALSE(create->isEnabled()) << "one request at a time";
  // A failed result enables the button again and puts the message in the result label.
  dialog.show_create_result(false, QStringLiteral("The sound server refused: no module-null-sink"));
  EXPECT_TRUE(create->isEnabled()) << "a failed attempt can be retried";
  EXPECT_EQ(dialog.create_result_label()->text(), QStringLiteral("The sound server refused: no module-null-sink"));
  dialog.show_create_result(true, QStringLiteral("Ondrel Microphone is ready"));
  // Made: the same button takes it away again.
  EXPECT_EQ(create->text(), QStringLiteral("Remove Ondrel Microphone"));
  EXPECT_TRUE(create->isEnabled());
  QSignalSpy removal(&dialog, &VirtualMicSetupDialog::remove_virtual_microphone_requested);
  create->click();
  EXPECT_EQ(removal.count(), 1);
  EXPECT_EQ(requested.count(), 1) << "no second creation";
  // A false result after a removal puts back the create text, so the same false flag stands both
  // for a failed creation and for a microphone that no longer exists.
  dialog.show_create_result(false, QStringLiteral("'Ondrel Microphone' was removed"));
  EXPECT_EQ(create->text(), QStringLiteral("Create Ondrel Microphone"));
  EXPECT_TRUE(create->isEnabled());
}

}  // namespace
}  // namespace ondrel

#include "virtual_mic_setup_dialog_test.moc"
