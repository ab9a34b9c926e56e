#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

namespace ondrel {

// Keys of a key chord are numbered by their X keysym on every platform
// ("space" is 0x20, "F1" 0xffbe), and named as xkbcommon spells them.
inline constexpr uint32_t kKeysymF1 = 0xffbe;
inline constexpr uint32_t kKeysymF35 = 0xffe0;

// The keysym named |name|, its exact spelling first, then in any case; 0 when none.
uint32_t keysym_from_name(const QByteArray &name);
// The keysym of the same key without Shift ("A" gives "a").
uint32_t keysym_to_lower(uint32_t keysym);
// The canonical name ("space", "F9", "Prior").
QString keysym_name(uint32_t keysym);

}  // namespace ondrel
