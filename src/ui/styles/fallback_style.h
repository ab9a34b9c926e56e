#pragma once

#include <QString>

namespace ondrel {

// The built-in compact light look, used when no theme file can be applied. It needs no
// file, so the window stays readable even when the styles folder is missing.
QString fallback_style_sheet();

// One rule for the worst case: when even the fallback cannot be set.
QString last_resort_style_sheet();

}  // namespace ondrel
