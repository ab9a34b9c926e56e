// The voice drop-down and the voice library on a real voice folder: what they show, the
// selection by exact name, the transcript actions and deleting voices from disk.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "services/voice_file_removal.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/dialog_script.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"
#include "ui/components/transcript_editor.h"
#include "ui/components/voice_library_widget.h"
#include "ui/components/voice_list_format.h"
#include "ui/components/voice_selector.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

using test::write_pcm_wav;
using test::write_placeholder_embedding;
using test::write_text;

// Copies the drop-down's visible entries in index order, so tests can check both what is offered
// and in which sequence.
QStringList items_of(const QComboBox *combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Copies the list's row texts in row order; item(i) exists for every index below count().
QStringList items_of(const QListWidget *list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Built-in speakers come first, by lower-cased name.
QString first_speaker_in_order() {
  // Seeded by the first speaker, then replaced by any whose lower-cased name sorts earlier, so
  // "alice" beats "Bob"; on equal lower-cased names the earlier speaker stays.
  QString first;
  for (const auto &speaker : bundled_speakers()) {
    if (first.isEmpty() || speaker.name.toLower() < first.toLower()) first = speaker.name;
  }
  return first;
}

// Each test gets a fresh temporary app root whose voice folder the constructor fills before any
// manager exists, so the first scan already sees every file.
class VoiceLibraryTest : public ::testing::Test {
 protected:
  VoiceLibraryTest() {
    // "A Nova" sorts before "Nova" and its entry contains " Nova (".
    write_pcm_wav(voice("A Nova.wav"), 4.26);
    // A Nova's 4.26 seconds shows as "4.3s" in the lists; Nova lasts 2.0 seconds and has a
    // three-word transcript, which the transcript test reads as "(3 words)".
    write_pcm_wav(voice("Nova.wav"), 2.0);
    write_text(voice("Nova.txt"), "hello there general");
    // A text file with no matching recording; the deletion test checks that it survives.
    write_text(voice("notes.txt"), "not a voice");
    // A saved voice whose folder is named like an emotion, beside another saved voice.
    write_placeholder_embedding(voice("embeddings/happy/embedding.pt"));
    // Echo's embedding lies two folders deeper than happy's, under neutral/1.7; deleting "happy"
    // must leave it in place.
    write_placeholder_embedding(voice("embeddings/Echo/neutral/1.7/embedding.pt"));
  }

  // Turns a path relative to the voice folder into an absolute path under the temporary root.
  QString voice(const QString &relative) const { return root_.file(QStringLiteral("voice_files/") + relative); }

  // Built on first use, so a test can add files first, as the damaged-voice test does before its
  // first call. A failed start is recorded as a test failure, but the manager is still returned.
  VoiceProfileManager &manager() {
    if (!manager_) {
      manager_ = std::make_unique<VoiceProfileManager>(root_.file(QStringLiteral("voice_files")), QString(), 300.0, 4);
      EXPECT_TRUE(test::run(manager_->start()));
    }
    return *manager_;
  }

  // Deletes |name| through the Delete button, answering the question with |answer|.
  void delete_through_button(VoiceLibraryWidget &library, const QString &name, QMessageBox::StandardButton answer) {
    // An ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_TRUE(library.select_voice(name));
    // The answer is queued before the click, so the confirmation the click raises is answered by
    // the script.
    test::DialogScript script;
    script.press(answer);
    // The click is posted to the event loop rather than made directly, so it runs while
    // process_events_until pumps events and the scripted answer can reach any modal question it
    // opens.
    QTimer::singleShot(0, library.delete_button(), &QPushButton::click);
    // Waits up to five seconds for the one queued answer to be used.
    ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s));
    // Lets events queued after the answer, such as the deletion and its signal, run before the
    // caller checks the disk.
    QTest::qWait(20);
    // The seen text joins the title and the body with ": ".
    ASSERT_EQ(script.seen().size(), 1);
    EXPECT_EQ(script.seen().first(),
              QStringLiteral("Delete Voice: Delete '%1' from your voice library?\n\nThis cannot be undone.").arg(name));
  }

  // Members are destroyed in reverse order, so manager_ goes before root_ removes the folder it
  // watches.
  test::TempAppRoot root_;
  std::unique_ptr<VoiceProfileManager> manager_;
};

// A saved voice whose prompt file can never be read is listed last, greyed, saying why; it
// can be neither selected nor chosen in the drop-down, and the other voices are unchanged.
TEST_F(VoiceLibraryTest, ADamagedSavedVoiceIsShownWithItsReasonAndCannotBeChosen) {
  // Text at an embedding path is not a valid prompt file. It is written before manager() so the
  // first scan finds it.
  write_text(voice("embeddings/Broken/neutral/embedding.pt"), "half a download");
  VoiceLibraryWidget library;
  library.set_voice_manager(&manager());
  const QStringList rows = items_of(library.list());
  // Exactly one row more than there are valid profiles: the damaged voice is listed but not
  // counted as valid.
  ASSERT_EQ(rows.size(), static_cast<int>(manager().get_valid_profiles().size()) + 1);
  EXPECT_EQ(rows.last(), QStringLiteral("⚠ Broken — damaged: neutral/embedding.pt"));
  const QListWidgetItem *row = library.list()->item(library.list()->count() - 1);
  // No flags means the row can be neither selected nor enabled.
  EXPECT_EQ(row->flags(), Qt::NoItemFlags);
  EXPECT_TRUE(row->toolTip().startsWith(QStringLiteral("Broken cannot be used: neutral/embedding.pt: not a valid prompt file: ")))
      << row->toolTip().toStdString();
  EXPECT_TRUE(row->toolTip().contains(voice("embeddings/Broken"))) << row->toolTip().toStdString();
  // The damaged neighbour must not hide or change Echo's row, which must match what
  // library_item_text builds for it.
  ASSERT_EQ(manager().get_valid_profiles().count(QStringLiteral("Echo")), 1u);
  EXPECT_TRUE(rows.contains(library_item_text(manager().get_valid_profiles().at(QStringLiteral("Echo")))))
      << rows.join(" | ").toStdString();

  // Selecting the disabled row by code must still not make Broken the selected profile.
  library.list()->setCurrentRow(library.list()->count() - 1);
  // value_or turns an empty selection into a default profile, so the name comparison never reads
  // an empty optional.
  EXPECT_NE(library.get_selected_profile().value_or(VoiceProfile()).name, QStringLiteral("Broken"));
  EXPECT_FALSE(library.select_voice(QStringLiteral("Broken")));
  VoiceSelector selector;
  selector.set_voice_manager(&manager());
  // The drop-down offers only valid voices, so no entry names Broken.
  for (const auto &entry : items_of(selector.combo())) EXPECT_FALSE(entry.contains(QStringLiteral("Broken")));

  // The screenshot is only kept for viewing; nothing is asserted on it.
  library.resize(560, 420);
  library.show();
  QTest::qWait(50);
  library.grab().save(QDir(QDir::tempPath()).filePath(QStringLiteral("ondrel_damaged_voice_row.png")));
}

// The entry count equals the valid profiles, built-in and recorded, so notes.txt is not counted as
// a voice.
TEST_F(VoiceLibraryTest, BothListsShowEveryVoiceInOrderWithItsLength) {
  VoiceSelector selector;
  selector.set_voice_manager(&manager());
  const QStringList entries = items_of(selector.combo());
  const int voices = static_cast<int>(manager().get_valid_profiles().size());
  EXPECT_EQ(entries.size(), voices);
  EXPECT_EQ(selector.count_label()->text(), QStringLiteral("Voices (%1):").arg(voices));
  EXPECT_TRUE(entries.contains(QStringLiteral("🎤 A Nova (4.3s)"))) << entries.join(" | ").toStdString();
  EXPECT_TRUE(entries.contains(QStringLiteral("🎤 Nova (2.0s)")));
  // Built-in speakers lead, so the first entry is the speaker that first_speaker_in_order picks,
  // marked "(bundled)".
  EXPECT_TRUE(entries.first().endsWith(QStringLiteral(" %1 (bundled)").arg(first_speaker_in_order())))
      << entries.first().toStdString();
  // "A Nova" sorts before "Nova".
  EXPECT_LT(entries.indexOf(QStringLiteral("🎤 A Nova (4.3s)")), entries.indexOf(QStringLiteral("🎤 Nova (2.0s)")));

  VoiceLibraryWidget library;
  library.set_voice_manager(&manager());
  const QStringList rows = items_of(library.list());
  EXPECT_EQ(rows.size(), voices);
  EXPECT_TRUE(rows.contains(QStringLiteral("🎤 A Nova (4.3s)"))) << rows.join(" | ").toStdString();
  // Rows carry a length in brackets only for recordings, and the first row is a built-in speaker.
  EXPECT_FALSE(rows.first().contains(QLatin1Char('('))) << "a built-in speaker has no length";
  EXPECT_TRUE(library.empty_state()->isHidden()) << "the library holds the user's own voices";
  // The tooltip gives the name, the type and the duration to one decimal, one per line.
  const QString tooltip = library.list()->item(rows.indexOf(QStringLiteral("🎤 A Nova (4.3s)")))->toolTip();
  EXPECT_TRUE(tooltip.startsWith(QStringLiteral("Name: A Nova\nType: "))) << tooltip.toStdString();
  EXPECT_TRUE(tooltip.contains(QStringLiteral("Duration: 4.3 seconds")));
}

TEST_F(VoiceLibraryTest, TheActiveVoiceIsRestoredByItsExactName) {
  // Made active before the selector is attached, so the selector must take its choice from the
  // manager.
  ASSERT_TRUE(manager().set_active_profile(QStringLiteral("Nova")));
  VoiceSelector selector;
  // The spy exists before the list is filled, so any signal sent while filling would be counted.
  QSignalSpy chosen(&selector, &VoiceSelector::voice_selected);
  selector.set_voice_manager(&manager());
  EXPECT_EQ(selector.get_selected_profile_name(), QStringLiteral("Nova"));
  // Matching by exact name picks "Nova" even though "A Nova"'s entry also contains " Nova (".
  EXPECT_EQ(selector.combo()->currentText(), QStringLiteral("🎤 Nova (2.0s)"));
  EXPECT_TRUE(chosen.isEmpty()) << "filling the list announces nothing";

  VoiceLibraryWidget library;
  library.set_voice_manager(&manager());
  EXPECT_EQ(library.get_selected_profile_name(), QStringLiteral("Nova"));

  // The user's own choice is announced; set_selected_voice is not.
  selector.combo()->setCurrentText(QStringLiteral("🎤 A Nova (4.3s)"));
  // Changing the combo's current text counts as the user's choice: one signal, carrying the bare
  // name "A Nova".
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("A Nova"));
  // Selecting by code returns true for a known name and sends no signal, and returns false for an
  // unknown one.
  EXPECT_TRUE(selector.set_selected_voice(QStringLiteral("Echo")));
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_FALSE(selector.set_selected_voice(QStringLiteral("Nobody")));
}

TEST_F(VoiceLibraryTest, TranscriptActionsOpenTheFileWithoutWaitingOrAskForANewOne) {
  QStringList opened;
  // The launcher only records the path and reports success, so no editor is started.
  set_text_editor_launcher([&opened](const QString &path) {
    opened << path;
    return true;
  });
  VoiceSelector selector;
  QSignalSpy generate(&selector, &VoiceSelector::transcription_edit_requested);
  selector.set_voice_manager(&manager());

  ASSERT_TRUE(selector.set_selected_voice(QStringLiteral("A Nova")));
  // A recording with no transcript file reports "Not_Started".
  EXPECT_EQ(selector.transcript_button()->toolTip(), QStringLiteral("Transcription: Not_Started"));
  // The opened path is the recording's .txt twin, which is created empty (size 0) when it does not
  // exist yet.
  selector.edit_transcription();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.first(), voice("A Nova.txt"));
  EXPECT_TRUE(QFile::exists(voice("A Nova.txt"))) << "made empty for the editor";
  EXPECT_EQ(QFileInfo(voice("A Nova.txt")).size(), 0);

  ASSERT_TRUE(selector.set_selected_voice(QStringLiteral("Nova")));
  // Nova's three-word transcript is counted in the tooltip.
  EXPECT_TRUE(selector.transcript_button()->toolTip().endsWith(QStringLiteral("(3 words)")))
      << selector.transcript_button()->toolTip().toStdString();
  selector.edit_transcription();
  ASSERT_EQ(opened.size(), 2);
  QFile kept(voice("Nova.txt"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  // An existing transcript is opened untouched.
  EXPECT_EQ(kept.readAll(), QByteArray("hello there general")) << "an existing transcript is opened as it is";

  // A voice without a recording has no transcript file to open.
  ASSERT_TRUE(selector.set_selected_voice(QStringLiteral("Echo")));
  // Echo has no recording, so nothing is opened and the count stays at two.
  selector.edit_transcription();
  EXPECT_EQ(opened.size(), 2);

  // Asking for a new transcript only sends a signal with the selected name, Echo.
  selector.request_new_transcription();
  ASSERT_EQ(generate.count(), 1);
  EXPECT_EQ(generate.at(0).at(0).toString(), QStringLiteral("Echo"));
  // The launcher holds a reference to the local list, so it is cleared before that list goes out
  // of scope.
  set_text_editor_launcher({});
}

// The second click is ignored while the button is disabled; it must come back within three
// seconds.
TEST_F(VoiceLibraryTest, TheSelectorRefreshButtonRestsForTwoSeconds) {
  VoiceSelector selector;
  QSignalSpy refresh(&selector, &VoiceSelector::refresh_requested);
  selector.refresh_button()->click();
  selector.refresh_button()->click();
  EXPECT_EQ(refresh.count(), 1);
  EXPECT_FALSE(selector.refresh_button()->isEnabled());
  EXPECT_TRUE(test::process_events_until([&] { return selector.refresh_button()->isEnabled(); }, 3s));
}

TEST_F(VoiceLibraryTest, BuiltInSpeakersCannotBeDeleted) {
  VoiceLibraryWidget library;
  library.set_voice_manager(&manager());
  // Any built-in speaker would do; the first one in the list is used.
  const QString speaker = bundled_speakers().front().name;
  ASSERT_TRUE(library.select_voice(speaker));
  EXPECT_FALSE(library.delete_button()->isEnabled());
  EXPECT_EQ(library.delete_button()->toolTip(), QStringLiteral("Bundled voices cannot be deleted"));
  // The caption names the selection, followed by an opening bracket.
  EXPECT_TRUE(library.caption()->text().startsWith(QStringLiteral("Selected: %1 (").arg(speaker)));
  // Choosing a recorded voice enables the button again, with its normal tooltip.
  ASSERT_TRUE(library.select_voice(QStringLiteral("Nova")));
  EXPECT_TRUE(library.delete_button()->isEnabled());
  EXPECT_EQ(library.delete_button()->toolTip(), QStringLiteral("Delete this voice"));
}

TEST_F(VoiceLibraryTest, DeletingARecordedVoiceRemovesOnlyItsRecordingAndTranscript) {
  VoiceLibraryWidget library;
  QSignalSpy deleted(&library, &VoiceLibraryWidget::voice_deleted);
  library.set_voice_manager(&manager());
  // Cancel keeps every file and sends no signal.
  delete_through_button(library, QStringLiteral("Nova"), QMessageBox::Cancel);
  EXPECT_TRUE(QFile::exists(voice("Nova.wav"))) << "Cancel keeps the voice";
  EXPECT_TRUE(deleted.isEmpty());

  // Yes removes Nova.wav and Nova.txt, but not "A Nova.wav", whose name ends the same way, nor
  // notes.txt.
  delete_through_button(library, QStringLiteral("Nova"), QMessageBox::Yes);
  EXPECT_FALSE(QFile::exists(voice("Nova.wav")));
  EXPECT_FALSE(QFile::exists(voice("Nova.txt")));
  EXPECT_TRUE(QFile::exists(voice("A Nova.wav")));
  EXPECT_TRUE(QFile::exists(voice("notes.txt")));
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(deleted.at(0).at(0).toString(), QStringLiteral("Nova"));
  // Until the rescan the library still knows it, but the list no longer offers it, and the
  // selection moved to the first built-in speaker.
  EXPECT_FALSE(items_of(library.list()).contains(QStringLiteral("🎤 Nova (2.0s)")));
  // After the deletion the selection falls back to the first built-in speaker in order.
  EXPECT_EQ(library.get_selected_profile_name(), first_speaker_in_order());
}

TEST_F(VoiceLibraryTest, DeletingASavedVoiceNamedLikeAnEmotionRemovesOnlyItsFolder) {
  VoiceLibraryWidget library;
  library.set_voice_manager(&manager());
  ASSERT_GE(library.list()->count(), 1);
  // "happy" looks like an emotion subfolder, such as Echo's "neutral". Only its own folder may go;
  // Echo's files and the embeddings folder itself stay.
  delete_through_button(library, QStringLiteral("happy"), QMessageBox::Yes);
  EXPECT_FALSE(QFileInfo::exists(voice("embeddings/happy")));
  EXPECT_TRUE(QFileInfo::exists(voice("embeddings/Echo/neutral/1.7/embedding.pt")));
  EXPECT_TRUE(QFileInfo(voice("embeddings")).isDir());
}

// Needs no fixture: the damaged records are built directly, with no manager.
TEST(VoiceFileRemovalTest, TheLibraryFoldersThemselvesAreNeverRemoved) {
  test::TempAppRoot root;
  const QString voices = root.file(QStringLiteral("voice_files"));
  // An embedding placed straight in the embeddings folder makes that folder look like a voice's
  // own folder.
  write_placeholder_embedding(voices + QStringLiteral("/embeddings/embedding.pt"));
  write_placeholder_embedding(voices + QStringLiteral("/embeddings/Echo/embedding.pt"));
  // A damaged record that points at the library's own folders.
  for (const QString &folder : {voices + QStringLiteral("/embeddings"), voices}) {
    SCOPED_TRACE(folder.toStdString());
    const VoiceProfile damaged = create_embedding_profile(QStringLiteral("Broken"), folder);
    // Each call must throw and leave Echo's embedding on disk.
    EXPECT_THROW(remove_voice_files(damaged), std::runtime_error);
    EXPECT_TRUE(QFileInfo::exists(voices + QStringLiteral("/embeddings/Echo/embedding.pt")));
  }
  // A built-in speaker has no files of its own, so removing it also throws.
  EXPECT_THROW(remove_voice_files(create_bundled_profile(bundled_speakers().front().name)), std::runtime_error);
}

}  // namespace
}  // namespace ondrel
