// What went wrong with the user's files reaches the window's status line:
// notices from before the window existed, notices from other threads, one
// after another so that none hides the one before it.
#include <thread>

#include <QTest>
#include <gtest/gtest.h>

#include "app/user_notice_presenter.h"
#include "ui/main_window.h"
#include "utils/user_notices.h"

namespace ondrel {
namespace {

TEST(UserNoticePresenter, NoticesFromBeforeTheWindowAndFromOtherThreadsAreShownInTurn) {
  UserNotices &notices = UserNotices::instance();
  notices.post(QStringLiteral("Quick Speak"), QStringLiteral("default.csv was set aside as default.csv.damaged_1"));
  MainWindow window;
  UserNoticePresenter presenter(&window);
  // The one that waited is shown at once.
  EXPECT_TRUE(window.status_text().contains(QStringLiteral("default.csv.damaged_1"))) << window.status_text().toStdString();

  std::thread worker([&] {
    notices.post(QStringLiteral("Settings"), QStringLiteral("Settings could not be saved to /x/settings.json"),
                 QStringLiteral("error"));
  });
  worker.join();
  // Queued behind the first, which stays for its five seconds.
  QTest::qWait(200);
  EXPECT_TRUE(window.status_text().contains(QStringLiteral("default.csv.damaged_1")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status_text().contains(QStringLiteral("/x/settings.json")); }, 15000))
      << window.status_text().toStdString();

  // The same failure again is not shown again.
  notices.post_once(QStringLiteral("k"), QStringLiteral("Settings"), QStringLiteral("first"));
  notices.post_once(QStringLiteral("k"), QStringLiteral("Settings"), QStringLiteral("second"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status_text().contains(QStringLiteral("first")); }, 15000));
  QTest::qWait(300);
  EXPECT_FALSE(window.status_text().contains(QStringLiteral("second")));
}

}  // namespace
}  // namespace ondrel
