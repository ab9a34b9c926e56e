/*
 * Turns text such as "Ctrl+Alt+F9" into a KeyChord, and a chord back into the desktop portal's
 * trigger syntax or display text. parse_key_chord() takes the last '+' part as the key and the
 * rest as modifiers. It maps aliases to keysym names and stores the unshifted keysym. A chord
 * without Ctrl, Alt or Meta is rejected unless its key is F1 to F35.
 */
#include "platform/linux/key_chord.h"

#include <QHash>
#include <QStringList>

#include "platform/keysym_names.h"

namespace ondrel {
namespace {

// Spellings people (and Qt's key sequences) use for keys whose keysym name differs.
QString keysym_spelling(const QString &key) {
  // Looked up in lower case; unknown spellings pass through unchanged for keysym_from_name to try,
  // e.g. "PgUp" becomes "Prior".
  static const QHash<QString, QString> aliases = {
      {QStringLiteral("esc"), QStringLiteral("Escape")},     {QStringLiteral("enter"), QStringLiteral("Return")},
      {QStringLiteral("del"), QStringLiteral("Delete")},     {QStringLiteral("ins"), QStringLiteral("Insert")},
      {QStringLiteral("pgup"), QStringLiteral("Prior")},     {QStringLiteral("pgdown"), QStringLiteral("Next")},
      {QStringLiteral("pageup"), QStringLiteral("Prior")},   {QStringLiteral("pagedown"), QStringLiteral("Next")},
      {QStringLiteral("backspace"), QStringLiteral("BackSpace")}, {QStringLiteral("printscreen"), QStringLiteral("Print")},
      {QStringLiteral("plus"), QStringLiteral("plus")},      {QStringLiteral("+"), QStringLiteral("plus")},
  };
  return aliases.value(key.toLower(), key);
}

void set_error(QString *error, const QString &text) {
  if (error) *error = text;
}

}  // namespace

// Modifiers always come in the order CTRL, ALT, SHIFT, LOGO: Ctrl and Shift with "a" gives
// "CTRL+SHIFT+a".
QString KeyChord::portal_trigger() const {
  QStringList parts;
  if (ctrl) parts << QStringLiteral("CTRL");
  if (alt) parts << QStringLiteral("ALT");
  if (shift) parts << QStringLiteral("SHIFT");
  if (logo) parts << QStringLiteral("LOGO");
  parts << keysym_name;
  return parts.join(QLatin1Char('+'));
}

QString KeyChord::display_text() const {
  QStringList parts;
  if (ctrl) parts << QStringLiteral("Ctrl");
  if (alt) parts << QStringLiteral("Alt");
  if (shift) parts << QStringLiteral("Shift");
  if (logo) parts << QStringLiteral("Meta");
  QString key = keysym_name;
  // Only the first character is raised: "space" shows as "Space", "Prior" as it is.
  if (!key.isEmpty()) key[0] = key[0].toUpper();
  parts << key;
  return parts.join(QLatin1Char('+'));
}

std::optional<KeyChord> parse_key_chord(const QString &text, QString *error) {
  QString rest = text.trimmed();
  if (rest.isEmpty()) {
    set_error(error, QStringLiteral("no key combination given"));
    return std::nullopt;
  }
  // "Ctrl++" names the plus key: the last part is the key, everything before it modifiers.
  QString key;
  // Example: "Ctrl++" gives the key "+" (spelled "plus" below) with "Ctrl" left as modifiers.
  if (rest.endsWith(QStringLiteral("++"))) {
    key = QStringLiteral("+");
    rest.chop(2);
  } else {
    // With no '+', split is -1, so the whole text is the key with no modifiers; "Ctrl+" leaves an
    // empty key, rejected below.
    const int split = rest.lastIndexOf(QLatin1Char('+'));
    key = rest.mid(split + 1).trimmed();
    rest = split < 0 ? QString() : rest.left(split);
  }
  KeyChord chord;
  // Empty parts are skipped, and a modifier given twice just sets its flag again.
  for (const QString &raw : rest.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
    const QString modifier = raw.trimmed().toLower();
    if (modifier == QStringLiteral("ctrl") || modifier == QStringLiteral("control")) chord.ctrl = true;
    else if (modifier == QStringLiteral("alt")) chord.alt = true;
    else if (modifier == QStringLiteral("shift")) chord.shift = true;
    else if (modifier == QStringLiteral("meta") || modifier == QStringLiteral("super") ||
             modifier == QStringLiteral("win") || modifier == QStringLiteral("logo"))
      chord.logo = true;
    else {
      set_error(error, QStringLiteral("'%1' is not a modifier key (use Ctrl, Alt, Shift or Meta)").arg(raw.trimmed()));
      return std::nullopt;
    }
  }
  if (key.isEmpty()) {
    set_error(error, QStringLiteral("the combination names no key after its modifiers"));
    return std::nullopt;
  }
  const QByteArray name = keysym_spelling(key).toUtf8();
  uint32_t keysym = keysym_from_name(name);
  if (keysym == 0) {
    set_error(error, QStringLiteral("'%1' is not a key name").arg(key));
    return std::nullopt;
  }
  // Letters are grabbed by their key, which carries the lower-case keysym; Shift is a modifier of its own.
  keysym = keysym_to_lower(keysym);
  chord.keysym = keysym;
  chord.keysym_name = keysym_name(keysym);
  // Example: "Shift+a" is rejected, while "F9" alone and "Shift+F13" (0xffca, inside 0xffbe to
  // 0xffe0) are accepted.
  if (!chord.ctrl && !chord.alt && !chord.logo && !(keysym >= kKeysymF1 && keysym <= kKeysymF35)) {
    set_error(error, QStringLiteral("'%1' needs Ctrl, Alt or Meta, or it would take the key from every program")
                         .arg(text.trimmed()));
    return std::nullopt;
  }
  return chord;
}

}  // namespace ondrel
