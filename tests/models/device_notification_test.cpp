/*
 * Tests DeviceNotification: the wording, severity, auto-dismiss time, attached device and data map
 * that each factory produces, the text form and the info map, and validation of a notification
 * edited afterwards. Every call to a factory gets its own notification identifier. Validation
 * reports blank text as issues but an auto-dismiss of zero only as a warning.
 */
#include <gtest/gtest.h>

#include "models/device_notification.h"

namespace ondrel {
namespace {

// One output device shared by the tests, as the device that failed or came back.
const AudioDevice kHeadset(QStringLiteral("idx_3"), QStringLiteral("USB Headset"), DeviceType::OUTPUT);

// The wording depends on which counts are non-zero. A suggested action is present only when
// something was added or removed. No device is attached, so the display text ends in "System".
TEST(DeviceNotificationTest, ListRefreshedSaysWhatChanged) {
  struct Case {
    int added;
    int removed;
    const char *message;
    bool has_action;
  };
  const Case cases[] = {
      {2, 1, "Audio device list updated: 2 added, 1 removed.", true},
      {3, 0, "Audio device list updated: 3 new devices available.", true},
      {0, 2, "Audio device list updated: 2 devices removed.", true},
      {0, 0, "Audio device list refreshed.", false},
  };
  for (const auto &c : cases) {
    const auto notification = DeviceNotification::device_list_refreshed(c.added, c.removed);
    EXPECT_EQ(notification.message, QString::fromLatin1(c.message));
    EXPECT_EQ(notification.suggested_action.has_value(), c.has_action) << c.message;
    EXPECT_EQ(notification.data[QStringLiteral("added_count")].toInt(), c.added);
    EXPECT_FALSE(notification.device);
    EXPECT_EQ(notification.display_text(), QStringLiteral("[INFO] Audio Devices Updated: System"));
  }
}

// The message names the failed device and the one switched to, but the notification carries the
// fallback device. The failed one survives only as failed_device_id in the data. It is a WARNING
// that dismisses itself after 12 seconds.
TEST(DeviceNotificationTest, FallbackNamesBothDevicesAndCarriesTheOneInUse) {
  const AudioDevice speakers(QStringLiteral("idx_0"), QStringLiteral("default"), DeviceType::OUTPUT);
  const auto notification = DeviceNotification::device_fallback(kHeadset, speakers);
  EXPECT_EQ(notification.message, QStringLiteral("'USB Headset' is unavailable. Switched to 'default'."));
  EXPECT_EQ(notification.severity, NotificationSeverity::WARNING);
  EXPECT_EQ(notification.auto_dismiss_seconds, 12);
  EXPECT_EQ(notification.device, speakers);
  EXPECT_EQ(notification.data[QStringLiteral("failed_device_id")].toString(), QStringLiteral("idx_3"));
  EXPECT_EQ(notification.display_text(), QStringLiteral("[WARNING] Audio Device Switched: default"));
  const QVariantMap info = notification.get_notification_info();
  EXPECT_EQ(info[QStringLiteral("notification_type")].toString(), QStringLiteral("device_fallback"));
  EXPECT_EQ(info[QStringLiteral("device")].toMap()[QStringLiteral("name")].toString(), QStringLiteral("default"));
  EXPECT_TRUE(info[QStringLiteral("is_valid")].toBool());
  // Each notification is its own.
  EXPECT_NE(notification.notification_id, DeviceNotification::device_fallback(kHeadset, speakers).notification_id);
}

// A freshly restored notification is valid and has no suggested action. Then a whitespace title
// and an empty message each give an issue, in that order, while an auto-dismiss of 0 gives only a
// warning.
TEST(DeviceNotificationTest, ValidationFindsBlankFieldsAndABadAutoDismiss) {
  DeviceNotification notification = DeviceNotification::device_restored(kHeadset);
  EXPECT_EQ(notification.validate().status, ValidationStatus::VALID);
  EXPECT_FALSE(notification.suggested_action);
  notification.title = QStringLiteral("  ");
  notification.message.clear();
  notification.auto_dismiss_seconds = 0;
  const ValidationResult result = notification.validate();
  EXPECT_FALSE(result.is_valid);
  QStringList codes;
  for (const auto &issue : result.issues) codes << issue.code;
  EXPECT_EQ(codes, (QStringList{QStringLiteral("EMPTY_TITLE"), QStringLiteral("EMPTY_MESSAGE")}));
  ASSERT_EQ(result.warnings.size(), 1);
  EXPECT_EQ(result.warnings[0].code, QStringLiteral("INVALID_AUTO_DISMISS"));
}

}  // namespace
}  // namespace ondrel
