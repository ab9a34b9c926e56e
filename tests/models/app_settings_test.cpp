/*
 * Tests AppSettings as a JSON map: the defaults table and its key order, reading and writing it
 * back, validation codes, value migration, the recent-voice list, reset and path normalisation.
 * Most tests start from the full defaults map, patch one or more keys, rebuild the settings with
 * from_dict and run validate. Issue and warning codes are compared as ordered lists, so both which
 * codes appear and the order they are reported in are checked. Validation can rewrite fields in
 * place, so several tests look at the settings object again after calling it.
 */
#include <gtest/gtest.h>

#include "models/app_settings.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

// A fully filled map of the defaults, so a test can patch a single key and leave every other field
// valid.
OrderedJson defaults_map() { return AppSettings::create().to_dict(); }

// Keeps the order the codes were reported in, so comparing against an expected list also checks
// that order.
QStringList codes(const QList<ValidationIssue> &list) {
  QStringList result;
  for (const auto &item : list) result << item.code;
  return result;
}

TEST(AppSettings, DefaultsComeFromOneTableInTheDocumentedOrder) {
  const auto map = defaults_map();
  std::vector<std::string> keys;
  for (const auto &item : map.items()) keys.push_back(item.key());
  // The ordered map keeps insertion order: the table's fields come first by index, then the two
  // metadata keys, so there are exactly two more keys than table entries.
  ASSERT_EQ(keys.size(), settings_fields().size() + 2);
  for (size_t i = 0; i < settings_fields().size(); ++i) EXPECT_EQ(keys[i], settings_fields()[i].name);
  EXPECT_EQ(keys[keys.size() - 2], "_settings_version");
  EXPECT_EQ(keys.back(), "_last_modified");
  EXPECT_EQ(map["selected_voice_profile"], "Sarira-F");
  EXPECT_EQ(map["custom_emotion_presets"].size(), 10u);
  EXPECT_EQ(map["custom_emotion_presets"][0], "Rising Frustration");
  // With no monitor chosen, the key is written as JSON null rather than left out.
  EXPECT_TRUE(map["monitor_device_id"].is_null());
  EXPECT_TRUE(map["_last_modified"].is_number());
}

TEST(AppSettings, FromEmptyMapHasNoSelectionButOtherwiseDefaults) {
  // An empty object is not the same as the defaults: the selection and the timestamp stay unset,
  // while the other fields, such as the version "1.0" and the voice folder, fall back to their
  // defaults.
  const auto settings = AppSettings::from_dict(OrderedJson::object());
  EXPECT_FALSE(settings.selected_voice_profile.has_value());
  EXPECT_EQ(settings._settings_version, QStringLiteral("1.0"));
  EXPECT_FALSE(settings._last_modified.has_value());
  EXPECT_EQ(settings.voice_files_directory, QStringLiteral("voice_files"));
  EXPECT_EQ(settings.custom_emotion_presets, AppSettings::default_custom_emotion_presets());
}

// A round trip covers non-ASCII text, a nested object, an optional string and a fraction, and
// compares both the whole map and the timestamp.
TEST(AppSettings, RoundTripKeepsEveryFieldIncludingTheTimestamp) {
  auto settings = AppSettings::create();
  settings.selected_voice_profile = QStringLiteral("Ünïcode voice");
  settings.window_geometry = OrderedJson{{"x", 1}, {"y", 2}, {"width", 300}, {"height", 100}};
  settings.monitor_device_id = QStringLiteral("idx_4");
  settings.mic_volume = 0.35;
  settings.advanced_settings = OrderedJson{{"nested", {{"a", 1}}}};
  const auto copy = AppSettings::from_dict(settings.to_dict());
  EXPECT_EQ(copy.to_dict(), settings.to_dict());
  EXPECT_EQ(copy._last_modified, settings._last_modified);
}

// Warnings leave a case valid, as with a transparency of 0.1, while issues make it invalid. A
// value that cannot be compared or made an int gives VALIDATION_ERROR rather than the field's own
// code: text, 3.0e79, 2147483648.0 (one past 2147483647) and 12.5 all do, while 2147483647 itself
// passes.
TEST(AppSettings, ValidationTable) {
  struct Case {
    const char *name;
    OrderedJson patch;
    bool valid;
    QStringList issue_codes;
    QStringList warning_codes;
  };
  const Case cases[] = {
      {"defaults", OrderedJson::object(), true, {}, {}},
      {"low transparency", {{"window_transparency", 0.1}}, true, {}, {"LOW_TRANSPARENCY"}},
      {"transparency out of range", {{"window_transparency", 1.5}}, false, {"INVALID_TRANSPARENCY_RANGE"}, {}},
      {"transparency text", {{"window_transparency", "high"}}, false, {"INVALID_TYPE"}, {}},
      {"bad log level", {{"log_level", "LOUD"}}, false, {"INVALID_LOG_LEVEL"}, {}},
      {"empty voice folder", {{"voice_files_directory", "  "}}, false, {"EMPTY_PATH"}, {}},
      {"zero duration", {{"max_voice_duration", 0}}, false, {"INVALID_DURATION"}, {}},
      {"long duration", {{"max_voice_duration", 61}}, true, {}, {"HIGH_DURATION"}},
      {"zero interval", {{"auto_refresh_interval", 0}}, false, {"INVALID_INTERVAL"}, {}},
      {"negative timeout", {{"tts_service_timeout", -1}}, false, {"INVALID_TIMEOUT"}, {}},
      {"blank monitor id", {{"monitor_device_id", " "}}, true, {}, {"EMPTY_VALUE"}},
      {"numeric monitor id", {{"monitor_device_id", 4}}, false, {"INVALID_TYPE"}, {}},
      {"empty url", {{"tts_service_url", ""}}, false, {"EMPTY_URL"}, {}},
      {"ftp url", {{"tts_service_url", "ftp://x"}}, true, {}, {"INVALID_URL_SCHEME"}},
      {"duplicate recent", {{"recent_voice_profiles", {"a", "b", "a"}}}, true, {}, {"DUPLICATE_RECENT_PROFILES"}},
      {"training flag text", {{"training_enabled", "yes"}}, false, {"INVALID_TYPE"}, {}},
      {"always on top number", {{"always_on_top", 1}}, false, {"INVALID_TYPE"}, {}},
      {"selected voice number", {{"selected_voice_profile", 3}}, false, {"INVALID_TYPE"}, {}},
      {"blank selected voice", {{"selected_voice_profile", ""}}, true, {}, {"EMPTY_VALUE"}},
      {"duration text cannot be compared", {{"max_voice_duration", "ten"}}, false, {"VALIDATION_ERROR"}, {}},
      {"timeout beyond any integer", {{"tts_service_timeout", 3.0e79}}, false, {"VALIDATION_ERROR"}, {}},
      {"timeout just past the integers", {{"tts_service_timeout", 2147483648.0}}, false, {"VALIDATION_ERROR"}, {}},
      {"fractional interval", {{"auto_refresh_interval", 12.5}}, false, {"VALIDATION_ERROR"}, {}},
      {"largest interval", {{"auto_refresh_interval", 2147483647}}, true, {}, {}},
  };
  for (const auto &c : cases) {
    // Each case starts again from the defaults, so one case's patch never leaks into the next.
    auto map = defaults_map();
    // update replaces whole top-level values, so an array in a patch, such as the recent profiles,
    // replaces the default array rather than being merged into it.
    map.update(c.patch);
    auto settings = AppSettings::from_dict(map);
    const auto result = settings.validate();
    EXPECT_EQ(result.is_valid, c.valid) << c.name;
    EXPECT_EQ(codes(result.issues), c.issue_codes) << c.name;
    EXPECT_EQ(codes(result.warnings), c.warning_codes) << c.name;
  }
}

// validate changes the settings it is called on: "default" is migrated with THEME_MIGRATION, and
// an unknown theme or tier each bring their own warning. None of them makes the settings invalid.
TEST(AppSettings, ValidationMigratesThemeAndTierWithAWarning) {
  struct Case {
    QString theme;
    QString tier;
    QStringList warning_codes;
  };
  const Case cases[] = {
      {QStringLiteral("default"), QStringLiteral("quality"), {"THEME_MIGRATION"}},
      {QStringLiteral("neon"), QStringLiteral("small"), {"UNKNOWN_THEME"}},
      {QStringLiteral("light"), QStringLiteral("huge"), {"INVALID_QUALITY_TIER"}},
  };
  for (const auto &c : cases) {
    auto settings = AppSettings::create();
    settings.ui_theme = c.theme;
    settings.model_quality_tier = c.tier;
    const auto result = settings.validate();
    EXPECT_TRUE(result.is_valid);
    EXPECT_EQ(codes(result.warnings), c.warning_codes);
    // After validation the theme is one of the two known values, whatever was stored.
    EXPECT_TRUE(settings.ui_theme == QStringLiteral("dark") || settings.ui_theme == QStringLiteral("light"));
    EXPECT_NE(settings.model_quality_tier, QStringLiteral("huge"));
  }
}

// from_dict already applies the migration without any call to validate: "default" becomes "dark"
// and the unknown tier "enormous" becomes "quality".
TEST(AppSettings, MigratingFieldsAreRewrittenByValidation) {
  auto map = defaults_map();
  map["ui_theme"] = "default";
  map["model_quality_tier"] = "enormous";
  const auto settings = AppSettings::from_dict(map);
  EXPECT_EQ(settings.ui_theme, QStringLiteral("dark"));
  EXPECT_EQ(settings.model_quality_tier, QStringLiteral("quality"));
}

// Two fields of the wrong type give one issue on the field "general", not one issue per field, and
// the summary reports an internal error.
TEST(AppSettings, UncomparableValueGivesTheSingleGeneralIssueAndKeepsTheStoredValue) {
  auto map = defaults_map();
  map["max_voice_duration"] = "ten";
  map["window_transparency"] = "high";
  auto settings = AppSettings::from_dict(map);
  const auto result = settings.validate();
  ASSERT_EQ(result.issues.size(), 1);
  EXPECT_EQ(result.issues[0].field, QStringLiteral("general"));
  EXPECT_TRUE(result.issues[0].message.startsWith(QStringLiteral("Validation error: ")));
  EXPECT_EQ(result.summary, QStringLiteral("Settings validation failed due to internal error"));
  // The user's value is written back as it was, not silently replaced.
  EXPECT_EQ(settings.to_dict()["max_voice_duration"], "ten");
}

// Three fields of wrong types (text, a number and an array) must each be named in the message of
// the single general issue.
TEST(AppSettings, TheGeneralIssueNamesEveryUncomparableField) {
  auto map = defaults_map();
  map["max_voice_duration"] = "ten";
  map["log_level"] = 5;
  map["tts_service_timeout"] = nlohmann::ordered_json::array({1, 2});
  auto settings = AppSettings::from_dict(map);
  const auto result = settings.validate();
  ASSERT_EQ(result.issues.size(), 1);
  for (const char *field : {"max_voice_duration", "log_level", "tts_service_timeout"}) {
    EXPECT_TRUE(result.issues[0].message.contains(QString::fromLatin1(field))) << result.issues[0].message.toStdString();
  }
}

// Both ends are allowed: 0.0 and 1.0 pass, -0.1 and 1.5 are out of range, and text is a type
// issue. An invalid case must give exactly one issue, on mic_volume.
TEST(AppSettings, MicrophoneVolumeMustBeANumberFromZeroToOne) {
  struct Case {
    nlohmann::ordered_json value;
    const char *code;  // empty: valid
  };
  const Case cases[] = {{0.0, ""}, {1.0, ""}, {0.35, ""}, {-0.1, "INVALID_VOLUME_RANGE"},
                        {1.5, "INVALID_VOLUME_RANGE"}, {"loud", "INVALID_TYPE"}};
  for (const auto &c : cases) {
    auto map = defaults_map();
    map["mic_volume"] = c.value;
    auto settings = AppSettings::from_dict(map);
    const auto result = settings.validate();
    // An empty code in the table marks a case that should pass.
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(result.is_valid) << c.value.dump();
      continue;
    }
    ASSERT_EQ(result.issues.size(), 1) << c.value.dump();
    EXPECT_EQ(result.issues[0].field, QStringLiteral("mic_volume"));
    EXPECT_EQ(result.issues[0].code, QString::fromLatin1(c.code)) << c.value.dump();
  }
}

// Re-adding "A" moves it to the front instead of adding a second entry, and a blank name is
// ignored, giving A, B. Eleven more pushes, V0 to V10, would make V10…V0, A, B; the list is cut to
// ten, so it runs from V10 down to V1.
TEST(AppSettings, RecentVoicesKeepTheNewestTenWithoutDuplicates) {
  auto settings = AppSettings::create();
  settings.update_recent_voice_profile(QStringLiteral("A"));
  settings.update_recent_voice_profile(QStringLiteral("B"));
  settings.update_recent_voice_profile(QStringLiteral("A"));
  settings.update_recent_voice_profile(QStringLiteral("   "));
  EXPECT_EQ(settings.recent_voice_profiles, QStringList({"A", "B"}));
  for (int i = 0; i < 11; ++i) settings.update_recent_voice_profile(QStringLiteral("V%1").arg(i));
  ASSERT_EQ(settings.recent_voice_profiles.size(), 10);
  EXPECT_EQ(settings.recent_voice_profiles.first(), QStringLiteral("V10"));
  EXPECT_EQ(settings.recent_voice_profiles.last(), QStringLiteral("V1"));
}

// Reset brings back the default voice and clears the monitor choice, but the two tray fields keep
// the values set before it.
TEST(AppSettings, ResetKeepsTheTrayFields) {
  auto settings = AppSettings::create();
  settings.minimize_to_tray = true;
  settings.tray_notification_shown = true;
  settings.selected_voice_profile.reset();
  settings.monitor_device_id = QStringLiteral("3");
  settings.reset_to_defaults();
  EXPECT_EQ(settings.selected_voice_profile, QStringLiteral("Sarira-F"));
  EXPECT_FALSE(settings.monitor_device_id.has_value());
  EXPECT_TRUE(settings.minimize_to_tray);
  EXPECT_TRUE(settings.tray_notification_shown);
}

// A leading "./", a doubled slash and a trailing slash are all dropped, so "./voices//mine/"
// becomes "voices/mine".
TEST(AppSettings, PathsAreNormalised) {
  auto map = defaults_map();
  map["voice_files_directory"] = "./voices//mine/";
  EXPECT_EQ(AppSettings::from_dict(map).voice_files_directory, QStringLiteral("voices/mine"));
}

// Only a JSON object is accepted. An array makes from_dict throw std::invalid_argument.
TEST(AppSettings, FromDictRejectsANonObject) {
  EXPECT_THROW(AppSettings::from_dict(OrderedJson::array({1, 2})), std::invalid_argument);
}

}  // namespace
}  // namespace ondrel
