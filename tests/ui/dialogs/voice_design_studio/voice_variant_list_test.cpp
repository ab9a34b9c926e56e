/*
 * Drives a five-row voice variant list through generation runs and checks each row's status, the
 * list's status line, the regenerate button and the selection signals. It also checks how the
 * audio player widget works out a duration. The fixture shows the list so that visibility checks
 * and clicks at a row's centre reach laid-out widgets. Its spies record four of the list's signals
 * from construction on. Each list test calls start_generation before it sets any row state.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/test_wav.h"
#include "ui/dialogs/voice_design_studio/audio_player_widget.h"
#include "ui/dialogs/voice_design_studio/voice_variant_list.h"

namespace ondrel {
namespace {

class VoiceVariantListTest : public ::testing::Test {
 protected:
  // The spies are built in the initializer list, so they record from the list's first emission.
  // The list is sized and shown because isVisible and the centre-of-row click need a visible,
  // laid-out widget.
  VoiceVariantListTest()
      : selected_(&list_, &VoiceVariantList::variant_selected),
        deselected_(&list_, &VoiceVariantList::variant_deselected),
        all_complete_(&list_, &VoiceVariantList::all_complete),
        progress_(&list_, &VoiceVariantList::generation_progress) {
    list_.resize(500, 300);
    list_.show();
  }
  // Returns the list's row at index i. The tests only pass 0 to 4.
  VoiceVariantRow *row(int i) const { return list_.get_variant_row(i); }
  // Writes a 1.5 second 220 Hz tone at 24000 Hz to variant_<i>.wav and returns its path. Calling
  // it again for the same i rewrites the same file and returns an equal path, so later comparisons
  // can call wav(i) again.
  QString wav(int i) {
    const QString path = root_.file(QStringLiteral("variant_%1.wav").arg(i));
    test::write_file(path, test::make_wav(test::make_tone(220, 1.5, 24000), 24000));
    return path;
  }
  // Uses isHidden, so the check follows the button's own hidden flag rather than whether its
  // parents are shown.
  bool regenerate_visible() const { return !list_.regenerate_button()->isHidden(); }

  test::TempAppRoot root_;
  VoiceVariantList list_;
  QSignalSpy selected_, deselected_, all_complete_, progress_;
};

TEST_F(VoiceVariantListTest, RowsFillInOneByOneAndFinishedRowsCanBeSelectedWhileOthersGenerate) {
  list_.start_generation();
  // Every row reads Waiting... right after start_generation, before any row is touched.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row(i)->status_text(), "Waiting...");
  list_.set_variant_generating(0);
  list_.set_variant_complete(0, wav(0), wav(0), 1.5);
  list_.set_variant_generating(1);
  // Variant 1 gets no second path and 75.9 seconds. Its duration label shows 75 whole seconds as 1
  // minute 15, that is 1:15.
  list_.set_variant_complete(1, wav(1), {}, 75.9);
  list_.set_variant_generating(2);

  // Row index 2 is generating, so the status line counts it as the third of five.
  EXPECT_EQ(list_.status_text(), "Generating variant 3/5...");
  EXPECT_FALSE(regenerate_visible());
  EXPECT_TRUE(list_.is_generating());
  // progress_ fired once per completed variant: two completions give two emissions, the last
  // carrying (2, 5).
  EXPECT_EQ(progress_.count(), 2);
  EXPECT_EQ(progress_.last(), (QList<QVariant>{2, 5}));
  EXPECT_TRUE(row(1)->play_button()->isVisible());
  EXPECT_EQ(list_.findChild<QLabel *>("variant_1_duration")->text(), "1:15");
  // Rows that are generating or still waiting keep their radio buttons disabled.
  EXPECT_FALSE(row(2)->radio_button()->isEnabled());
  EXPECT_FALSE(row(3)->radio_button()->isEnabled());

  // A click anywhere on a finished row selects it.
  QTest::mouseClick(row(1), Qt::LeftButton, {}, QPoint(row(1)->width() / 2, row(1)->height() / 2));
  EXPECT_EQ(list_.get_selected_index(), 1);
  EXPECT_EQ(selected_.count(), 1);
  // The selected variant is the pair of paths given to set_variant_complete; row 1 got an empty
  // second path.
  EXPECT_EQ(list_.get_selected_variant(), std::make_pair(wav(1), QString()));

  // Moving the check: deselected, then selected.
  ASSERT_TRUE(list_.select_variant(0));
  // Only the row losing the check raises variant_deselected; the new row raises variant_selected
  // with its index.
  EXPECT_EQ(deselected_.count(), 1);
  EXPECT_EQ(selected_.last().at(0).toInt(), 0);
  EXPECT_FALSE(row(1)->is_selected());

  // A row that is not ready refuses quietly.
  EXPECT_FALSE(list_.select_variant(2));
  // An index past the five rows is refused too. Neither refusal emits, so selected_ stays at two.
  EXPECT_FALSE(list_.select_variant(7));
  EXPECT_EQ(selected_.count(), 2);
}

TEST_F(VoiceVariantListTest, StatusLineAndRegenerateFollowTheRowsStates) {
  struct Case {
    std::vector<char> states;  // c complete, e error, g generating, w waiting
    bool finished;
    QString status;
    bool regenerate;
    bool all_complete;
  };
  // Five completes raise all_complete even without finish_generation. Two completes with three
  // waiting read 2/5 whether finished or not, but only the finished run shows regenerate. Four
  // completes and one error read as ready and failed once finished. Five errors leave the line
  // empty, and a generating row puts its 1-based number in the line.
  const std::vector<Case> cases = {
      {{'c', 'c', 'e', 'c', 'c'}, true, "4 ready, 1 failed", true, false},
      {{'c', 'c', 'c', 'c', 'c'}, false, "5 variations ready", true, true},
      {{'c', 'c', 'w', 'w', 'w'}, false, "2/5 variations ready", false, false},
      {{'c', 'c', 'w', 'w', 'w'}, true, "2/5 variations ready", true, false},
      {{'e', 'e', 'e', 'e', 'e'}, true, "", true, false},
      {{'c', 'e', 'g', 'w', 'w'}, false, "Generating variant 3/5...", false, false},
  };
  for (const Case &c : cases) {
    // The spy is cleared per case so the count covers only this case. start_generation resets the
    // rows the previous case left behind.
    all_complete_.clear();
    list_.start_generation();
    for (int i = 0; i < 5; ++i) {
      // Passes only the first path and relies on the call's default arguments for the rest.
      if (c.states[i] == 'c') list_.set_variant_complete(i, wav(i));
      if (c.states[i] == 'e') list_.set_variant_error(i, "engine exploded");
      if (c.states[i] == 'g') list_.set_variant_generating(i);
    }
    if (c.finished) list_.finish_generation();
    // The state letters become a label printed with any failed expectation, to name the case.
    const std::string label(c.states.begin(), c.states.end());
    EXPECT_EQ(list_.status_text(), c.status) << label;
    EXPECT_EQ(regenerate_visible(), c.regenerate) << label;
    EXPECT_EQ(all_complete_.count(), c.all_complete ? 1 : 0) << label;
  }
  // A failed row reads "Failed", whatever it was told.
  EXPECT_EQ(row(1)->status_text(), "Failed");
}

TEST_F(VoiceVariantListTest, ANewRunForgetsTheSelectionAndTheOldRowIsSelectableAgain) {
  list_.start_generation();
  list_.set_variant_complete(2, wav(2));
  ASSERT_TRUE(list_.select_variant(2));
  // A second start_generation drops the selection, the row's selection styling and the complete
  // count.
  list_.start_generation();
  EXPECT_FALSE(list_.has_selection());
  EXPECT_FALSE(row(2)->is_selected());
  EXPECT_TRUE(row(2)->styleSheet().isEmpty());
  EXPECT_EQ(list_.get_complete_count(), 0);
  list_.set_variant_complete(2, wav(2));
  // A click at the row's default centre point selects the row that is complete again, and its
  // style sheet now carries the selection colour.
  QTest::mouseClick(row(2), Qt::LeftButton);
  EXPECT_EQ(list_.get_selected_index(), 2);
  EXPECT_TRUE(row(2)->styleSheet().contains("#cce5ff"));

  // Holds one optional per row: empty for rows not complete, a tuple of paths for complete ones.
  const auto paths = list_.get_all_variant_paths();
  EXPECT_FALSE(paths[0]);
  ASSERT_TRUE(paths[2]);
  EXPECT_EQ(std::get<0>(*paths[2]), wav(2));

  // clear empties the selection, the complete rows and the status line.
  list_.clear();
  EXPECT_FALSE(list_.has_selection());
  EXPECT_FALSE(list_.has_complete_variants());
  EXPECT_EQ(list_.status_text(), "");
}

TEST_F(VoiceVariantListTest, SpinnerAnimatesWhileGenerating) {
  list_.start_generation();
  list_.set_variant_generating(0);
  EXPECT_EQ(row(0)->status_text(), "Generating...");
  // The first tick shows the second glyph.
  ASSERT_TRUE(test::process_events_until([&] { return row(0)->status_text() != "Generating..."; }));
  EXPECT_EQ(row(0)->status_text(), QStringLiteral("⠙ Generating..."));
  list_.set_variant_complete(0, wav(0));
  // Two spinner intervals pass after completion and the text still reads Ready, so a completed row
  // no longer animates.
  QTest::qWait(VoiceVariantRow::SPINNER_INTERVAL_MS * 2);
  EXPECT_EQ(row(0)->status_text(), "Ready");
}

TEST(AudioPlayerWidgetTest, DurationComesFromTheHeaderOrTheFileSize) {
  test::TempAppRoot root;
  AudioPlayerWidget player;
  const QString good = root.file("good.wav");
  // A 75.9 second tone at 8000 Hz; the duration read from its header again shows 1:15.
  test::write_file(good, test::make_wav(test::make_tone(440, 75.9, 8000), 8000));
  player.set_audio_file(good);
  EXPECT_EQ(player.duration_text(), "1:15");
  EXPECT_TRUE(player.play_button()->isEnabled());

  // A header nobody can read: 352,800 bytes at 176,400 a second.
  const QString broken = root.file("broken.wav");
  // The 0:02 below is that size divided by that rate, exactly 2 seconds.
  test::write_file(broken, QByteArray(352800, '\x01'));
  player.set_audio_file(broken);
  EXPECT_EQ(player.duration_text(), "0:02");

  // A zero sample rate in the header never divides.
  const QString zero_rate = root.file("zero_rate.wav");
  test::write_file(zero_rate, test::make_wav_raw(QByteArray(1000, '\0'), 0, 1, 16));
  player.set_audio_file(zero_rate);
  EXPECT_EQ(player.duration_text(), "0:01");

  // A path that does not exist disables play and reads 0:00. play then reports No audio file in
  // the status.
  player.set_audio_file(root.file("missing.wav"));
  EXPECT_FALSE(player.play_button()->isEnabled());
  EXPECT_EQ(player.duration_text(), "0:00");
  player.play();
  EXPECT_EQ(player.status_text(), "No audio file");

  player.set_audio_file(good);
  // clear after a good file empties the path and disables play again.
  player.clear();
  EXPECT_EQ(player.get_audio_path(), "");
  EXPECT_FALSE(player.play_button()->isEnabled());
}

}  // namespace
}  // namespace ondrel
