#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace ondrel {

// A key combination as the user writes it in the settings ("Ctrl+Alt+Space",
// "Meta+F9", "Ctrl+Shift+S"): modifiers and one key, named by its X keysym.
struct KeyChord {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool logo = false;        // the Super / Windows key
  uint32_t keysym = 0;      // X keysym of the key ("space" is 0x20)
  QString keysym_name;      // its canonical name, as xkbcommon spells it

  // The trigger as desktop portals take it ("CTRL+ALT+space").
  QString portal_trigger() const;
  // The combination written back for people ("Ctrl+Alt+Space").
  QString display_text() const;
  bool operator==(const KeyChord &other) const = default;
};

// Reads "Ctrl+Alt+Space"; case does not matter, "Control", "Super", "Win" and
// the usual key spellings ("Esc", "PgUp", "Enter") are understood. Without a
// result, |error| says what is wrong with the text.
std::optional<KeyChord> parse_key_chord(const QString &text, QString *error = nullptr);

}  // namespace ondrel
