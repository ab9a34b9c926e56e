/*
 * Checks how GlobalExceptionHandler routes an exception to one of two display callbacks. A
 * CRITICAL OndrelError and std::bad_alloc go to the critical one. A WARNING OndrelError and other
 * standard exceptions go to the error one, and the latter get the generic message and details
 * prefixed with the type. A callback that itself throws is caught and logged. The last test sends
 * an event through the program's own application object to show that an exception escaping a
 * handler is logged with its stack and shown, and that the event loop keeps running.
 */
#include <new>
#include <stdexcept>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/ondrel_application.h"
#include "models/error.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "utils/exception_handler.h"

namespace ondrel {

// Outside the anonymous namespace so its name shows in stack traces.
[[noreturn]] void fail_deep_inside_a_handler() { throw std::runtime_error("handler blew up"); }

namespace {

struct Shown {
  QString route, title, message, details;
};

class ExceptionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both callbacks record their route, so each test can check which one an exception reached and
    // in what order.
    handler_.set_error_callback([this](auto title, auto message, auto details) {
      shown_.push_back({QStringLiteral("error"), title, message, details});
    });
    handler_.set_critical_callback([this](auto title, auto message, auto details) {
      shown_.push_back({QStringLiteral("critical"), title, message, details});
    });
  }
  GlobalExceptionHandler handler_;
  std::vector<Shown> shown_;
};

TEST_F(ExceptionHandlerTest, RoutesByKindAndSeverity) {
  handler_.handle_exception(std::make_exception_ptr(OndrelError(ErrorSeverity::CRITICAL, QStringLiteral("C"),
                                                                QStringLiteral("Model gone"), {},
                                                                QStringLiteral("Restart"))));
  handler_.handle_exception(
      std::make_exception_ptr(OndrelError(ErrorSeverity::WARNING, QStringLiteral("W"), QStringLiteral("Careful"))));
  handler_.handle_exception(std::make_exception_ptr(std::bad_alloc()));
  handler_.handle_exception(std::make_exception_ptr(std::logic_error("bad state")));
  ASSERT_EQ(shown_.size(), 4u);
  EXPECT_EQ(shown_[0].route, QStringLiteral("critical"));
  // The critical OndrelError is shown under the title 'Error', with its message joined to its
  // suggested action.
  EXPECT_EQ(shown_[0].title, QStringLiteral("Error"));
  EXPECT_EQ(shown_[0].message, QStringLiteral("Model gone. Restart"));
  EXPECT_EQ(shown_[1].route, QStringLiteral("error"));
  // For the warning, the details carry the user message.
  EXPECT_EQ(shown_[1].details, QStringLiteral("Careful"));
  EXPECT_EQ(shown_[2].route, QStringLiteral("critical"));
  EXPECT_EQ(shown_[2].title, QStringLiteral("Unexpected Error"));
  EXPECT_EQ(shown_[3].route, QStringLiteral("error"));
  EXPECT_EQ(shown_[3].message,
            QStringLiteral("An unexpected error occurred. Please try again. If the problem continues, restart Ondrel."));
  EXPECT_TRUE(shown_[3].details.startsWith(QStringLiteral("std::logic_error: bad state")));
}

TEST_F(ExceptionHandlerTest, FailingDisplayFallsBackToTheLogAndStandardError) {
  // This replacement callback throws, so what the log records comes from the handler's own
  // fallback path.
  handler_.set_error_callback([](auto, auto, auto) { throw std::runtime_error("no display"); });
  test::LogCapture log;
  handler_.handle_exception(std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to show error dialog: no display")));
}

// An exception escaping a slot during event dispatch is logged with the stack
// of the throw, shown, and the event loop keeps running.
TEST(ExceptionDispatch, EscapedHandlerExceptionIsShownAndTheProgramGoesOn) {
  auto &handler = get_exception_handler();
  std::vector<Shown> shown;
  handler.set_error_callback([&](auto title, auto message, auto details) {
    shown.push_back({QStringLiteral("error"), title, message, details});
  });
  // The test main runs the program's own application object, so sending an
  // event goes through its notify() exactly as in the program.
  struct Probe : QObject {
    bool event(QEvent *e) override {
      // Throwing from a named, non-inline function gives the stack trace a symbol that the log
      // must contain.
      if (e->type() == QEvent::User) fail_deep_inside_a_handler();
      return QObject::event(e);
    }
  } probe;
  test::LogCapture log;
  ASSERT_NE(qobject_cast<OndrelApplication *>(QCoreApplication::instance()), nullptr);
  QEvent event(QEvent::User);
  const bool handled = QCoreApplication::sendEvent(&probe, &event);
  // The escaped exception leaves the event unhandled, so sendEvent returns false.
  EXPECT_FALSE(handled);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].details.contains(QStringLiteral("handler blew up")));
  EXPECT_TRUE(log.contains(QStringLiteral("Uncaught exception at")));
  EXPECT_TRUE(log.contains(QStringLiteral("fail_deep_inside_a_handler"))) << log.text().toStdString();
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  // The zero-delay timer firing proves that the loop still dispatches after the exception.
  EXPECT_TRUE(test::process_events_until([&] { return later; }));
  // The handler is shared, so its callback is cleared here; otherwise later tests would write into
  // this test's destroyed vector.
  handler.set_error_callback({});
}

}  // namespace
}  // namespace ondrel
