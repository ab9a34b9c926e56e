#pragma once

#include "models/app_settings.h"

namespace ondrel {

// The validation report of a settings record: issues with their automatic
// fixes and guidance, warnings with recommendations, and suggestions.
OrderedJson build_settings_report(AppSettings &settings);

// Applies the automatic fix of one issue code; returns the "fix applied"
// text, or empty when the code has no fix for that field.
QString apply_settings_fix(AppSettings &settings, const QString &field, const QString &code);

}  // namespace ondrel
