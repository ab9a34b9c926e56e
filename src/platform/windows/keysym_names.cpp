// Windows: the keys a global shortcut can take, by their X keysym names (the
// numbers are X11's keysymdef values), so that a chord reads the same on both
// platforms. The Windows shortcut maps each to its virtual-key code.
#include <QHash>

#include "platform/keysym_names.h"

namespace ondrel {
namespace {

// Three lookups filled together by add: the exact name, the lower-cased name, and the keysym back
// to a name.
struct NamedKeysyms {
  QHash<QByteArray, uint32_t> by_name;
  QHash<QByteArray, uint32_t> by_lower_name;
  QHash<uint32_t, QByteArray> names;

  void add(const char *name, uint32_t keysym) {
    by_name.insert(name, keysym);
    by_lower_name.insert(QByteArray(name).toLower(), keysym);
    // The first name added for a keysym is the one kept, so keysym_name gives "Prior" rather than
    // "Page_Up" because "Prior" comes first in the list below.
    if (!names.contains(keysym)) names.insert(keysym, name);
  }
};

// Built once, on the first call; a function-local static is initialised once even when several
// threads call at the same time.
const NamedKeysyms &named_keysyms() {
  static const NamedKeysyms table = [] {
    NamedKeysyms keys;
    for (char c = 'a'; c <= 'z'; ++c) keys.add(QByteArray(1, c).constData(), uint32_t(c));
    // Upper-case letters name the shifted keysyms; keysym_to_lower maps them back.
    for (char c = 'A'; c <= 'Z'; ++c) keys.by_name.insert(QByteArray(1, c), uint32_t(c));
    for (char c = '0'; c <= '9'; ++c) keys.add(QByteArray(1, c).constData(), uint32_t(c));
    // F1 to F35 follow kKeysymF1 in order: "F12" is kKeysymF1 + 11.
    for (int f = 1; f <= 35; ++f) keys.add(("F" + QByteArray::number(f)).constData(), kKeysymF1 + uint32_t(f - 1));
    for (int n = 0; n <= 9; ++n) keys.add(("KP_" + QByteArray::number(n)).constData(), 0xffb0 + uint32_t(n));
    const std::pair<const char *, uint32_t> others[] = {
        {"space", 0x20},       {"apostrophe", 0x27},   {"plus", 0x2b},       {"comma", 0x2c},
        {"minus", 0x2d},       {"period", 0x2e},       {"slash", 0x2f},      {"semicolon", 0x3b},
        {"equal", 0x3d},       {"bracketleft", 0x5b},  {"backslash", 0x5c},  {"bracketright", 0x5d},
        {"grave", 0x60},       {"BackSpace", 0xff08},  {"Tab", 0xff09},      {"Return", 0xff0d},
        {"Pause", 0xff13},     {"Scroll_Lock", 0xff14}, {"Escape", 0xff1b},  {"Home", 0xff50},
        {"Left", 0xff51},      {"Up", 0xff52},         {"Right", 0xff53},    {"Down", 0xff54},
        {"Prior", 0xff55},     {"Page_Up", 0xff55},    {"Next", 0xff56},     {"Page_Down", 0xff56},
        {"End", 0xff57},       {"Print", 0xff61},      {"Insert", 0xff63},   {"Menu", 0xff67},
        {"KP_Multiply", 0xffaa}, {"KP_Add", 0xffab},   {"KP_Subtract", 0xffad}, {"KP_Decimal", 0xffae},
        {"KP_Divide", 0xffaf}, {"KP_Enter", 0xff8d},   {"Delete", 0xffff},
    };
    for (const auto &[name, keysym] : others) keys.add(name, keysym);
    return keys;
  }();
  return table;
}

}  // namespace

// An exact match comes first, so "A" gives the upper-case keysym, which only by_name holds.
// Otherwise the name is matched without regard to case: "ESCAPE" is looked up as "escape" and
// finds Escape. An unknown name gives 0.
uint32_t keysym_from_name(const QByteArray &name) {
  const NamedKeysyms &keys = named_keysyms();
  if (auto it = keys.by_name.constFind(name); it != keys.by_name.constEnd()) return *it;
  return keys.by_lower_name.value(name.toLower(), 0);
}

// Only ASCII A to Z move, by 32: 'Q' (0x51) becomes 'q' (0x71). Every other keysym passes through
// unchanged.
uint32_t keysym_to_lower(uint32_t keysym) { return keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym; }

// A keysym with no name gives an empty string.
QString keysym_name(uint32_t keysym) { return QString::fromLatin1(named_keysyms().names.value(keysym)); }

}  // namespace ondrel
