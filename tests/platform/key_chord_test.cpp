#include <gtest/gtest.h>

#include "platform/linux/key_chord.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

// Spacing and letter case are ignored, and aliases map to one name. Super and Meta both give LOGO
// for the portal and Meta for display, Enter becomes Return, PgUp becomes Prior, Esc becomes
// Escape, and a trailing "++" reads as the plus key.
TEST(KeyChord, ReadsWhatPeopleWriteInTheSettings) {
  const struct {
    const char *text;
    // Each case must parse; the chord's portal trigger, display text and keysym must then match
    // the table, and each rejected text must leave an error message containing the listed phrase.
    const char *portal_trigger;
    const char *display;
    uint32_t keysym;
  } cases[] = {
      {"Ctrl+Alt+Space", "CTRL+ALT+space", "Ctrl+Alt+Space", 0x20},
      {" control + ALT + space ", "CTRL+ALT+space", "Ctrl+Alt+Space", 0x20},
      {"Ctrl+Shift+S", "CTRL+SHIFT+s", "Ctrl+Shift+S", 's'},
      {"Meta+F9", "LOGO+F9", "Meta+F9", 0xffc6},
      {"Super+Return", "LOGO+Return", "Meta+Return", 0xff0d},
      {"Ctrl+Enter", "CTRL+Return", "Ctrl+Return", 0xff0d},
      {"Alt+PgUp", "ALT+Prior", "Alt+Prior", 0xff55},
      {"Ctrl+Esc", "CTRL+Escape", "Ctrl+Escape", 0xff1b},
      {"Ctrl++", "CTRL+plus", "Ctrl+Plus", '+'},
      {"F12", "F12", "F12", 0xffc9},  // function keys may stand alone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    QString error;
    const auto chord = parse_key_chord(QString::fromLatin1(c.text), &error);
    // ASSERT ends the whole test at the first text that fails to parse, because the chord is
    // dereferenced on the next lines.
    ASSERT_TRUE(chord.has_value()) << error.toStdString();
    EXPECT_EQ(chord->portal_trigger(), QString::fromLatin1(c.portal_trigger));
    EXPECT_EQ(chord->display_text(), QString::fromLatin1(c.display));
    EXPECT_EQ(chord->keysym, c.keysym);
  }
}

// The cases cover empty text, a trailing plus, an unknown modifier, an unknown key name, and
// chords without Ctrl, Alt or Meta. Shift alone is not enough.
TEST(KeyChord, RefusesCombinationsThatCannotWorkAndSaysWhy) {
  const struct {
    const char *text;
    const char *error_part;
  } cases[] = {
      {"", "no key combination"},
      {"Ctrl+Alt+", "names no key"},
      {"Ctrl+Hyper+Space", "'Hyper' is not a modifier"},
      {"Ctrl+Alt+Spacebar", "'Spacebar' is not a key name"},
      {"a", "needs Ctrl, Alt or Meta"},  // a bare letter would take it from every program
      {"Shift+Space", "needs Ctrl, Alt or Meta"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    QString error;
    EXPECT_FALSE(parse_key_chord(QString::fromLatin1(c.text), &error).has_value());
    // The error must be filled in even though no chord is returned.
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.error_part))) << error.toStdString();
  }
}

}  // namespace
}  // namespace ondrel
