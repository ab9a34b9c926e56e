// Linux: the names are xkbcommon's own.
#include <xkbcommon/xkbcommon.h>

#include "platform/keysym_names.h"

namespace ondrel {

// Tries the exact spelling first, so a name that differs only in case resolves to the keysym
// spelled that way; the case-insensitive lookup runs only when the exact one finds nothing.
uint32_t keysym_from_name(const QByteArray &name) {
  xkb_keysym_t keysym = xkb_keysym_from_name(name.constData(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) keysym = xkb_keysym_from_name(name.constData(), XKB_KEYSYM_CASE_INSENSITIVE);
  return keysym;
}

uint32_t keysym_to_lower(uint32_t keysym) { return xkb_keysym_to_lower(keysym); }

QString keysym_name(uint32_t keysym) {
  // Zero-filled, so the text ends in a NUL even when the lookup writes nothing.
  char canonical[64] = {};
  xkb_keysym_get_name(keysym, canonical, sizeof canonical);
  return QString::fromUtf8(canonical);
}

}  // namespace ondrel
