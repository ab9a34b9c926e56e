// The Wayland global shortcut against a private D-Bus session bus: once with
// no desktop portal on it, once with a stand-in portal that answers the way
// the GlobalShortcuts interface is documented to (requests answered by a
// Response signal on the request object, presses by Activated).
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>

#include "platform/linux/key_chord.h"
#include "platform/linux/portal_global_shortcut.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// A bus of the test's own (dbus-daemon), gone with the test.
class PrivateBus {
 public:
  // With --print-address=1 the daemon writes its address to standard output, so the first line
  // read is the address. If the daemon does not start within 5 s or prints nothing within 10 s,
  // address_ stays empty and is_up() reports false.
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(10000))
      address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
  }
  // Every named connection is dropped before the daemon is killed, and waitForFinished reaps the
  // killed process.
  ~PrivateBus() {
    for (const QString &name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished();
  }
  bool is_up() const { return !address_.isEmpty(); }
  // Each name is recorded so the destructor can disconnect it.
  QDBusConnection connect(const QString &name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

// The portal side: answers CreateSession and BindShortcuts, records what it was asked.
class StandInPortal : public QDBusVirtualObject {
 public:
  // bus_ is the connection that owns the portal's service name, and press() sends Activated on it.
  explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString introspect(const QString &) const override { return {}; }

  // Every Get is answered with the variant uint 1, whatever property is asked for. CreateSession
  // and BindShortcuts each get a reply carrying a request path, followed by a Response signal on
  // that path. Any other method returns false.
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    const QString member = message.member();
    if (member == QLatin1String("Get")) {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      return true;
    }
    // Both handled methods carry their options map as the last argument. The request path is the
    // caller's unique name without its leading character and with dots turned into underscores,
    // plus handle_token, so ":1.42" with token "t1" gives ".../request/1_42/t1".
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().last());
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    QVariantMap results;
    if (member == QLatin1String("CreateSession")) {
      // The session path is built the same way from session_handle_token. It is remembered so the
      // test can compare it with the one later bound, and it is returned in the results.
      session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
      results.insert(QStringLiteral("session_handle"), session);
    } else if (member == QLatin1String("BindShortcuts")) {
      // The first argument is the session the client binds to. The second is an array of (id,
      // properties) structures; each one overwrites bound_id and preferred_trigger, so only the
      // last entry is kept.
      bound_session = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
      const QDBusArgument shortcuts = message.arguments().at(1).value<QDBusArgument>();
      shortcuts.beginArray();
      while (!shortcuts.atEnd()) {
        QString id;
        QVariantMap properties;
        shortcuts.beginStructure();
        shortcuts >> id >> properties;
        shortcuts.endStructure();
        bound_id = id;
        preferred_trigger = properties.value(QStringLiteral("preferred_trigger")).toString();
      }
      shortcuts.endArray();
    } else {
      return false;
    }
    // The reply carrying the request path is sent first. The Response is then sent as a signal
    // aimed only at the calling service, with code bind_answer for BindShortcuts and 0 for
    // CreateSession.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response =
        QDBusMessage::createTargetedSignal(message.service(), request, QStringLiteral("org.freedesktop.portal.Request"),
                                           QStringLiteral("Response"));
    response << uint(member == QLatin1String("BindShortcuts") ? bind_answer : 0) << results;
    connection.send(response);
    return true;
  }

  void press(const QString &id) { press_from(bus_, id); }
  // The same signal sent by another client of the bus.
  void press_from(QDBusConnection sender, const QString &id) {
    // Activated is broadcast, not targeted. It carries the bound session, the shortcut id, the
    // fixed value 1234 and an empty options map.
    QDBusMessage activated = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                        QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                        QStringLiteral("Activated"));
    activated << QVariant::fromValue(QDBusObjectPath(bound_session)) << id << qulonglong(1234) << QVariantMap();
    sender.send(activated);
  }

  uint bind_answer = 0;  // 0 granted, 1 declined by the user in the desktop's dialog
  QString session, bound_session, bound_id, preferred_trigger;

 private:
  QDBusConnection bus_;
};

// Nothing owns the portal name on this private bus, so registration must fail within 15 s. The
// reason must name the missing feature and the command fallback, and the second argument must be
// false, since no other program holds the key.
TEST(PortalGlobalShortcut, WithoutAPortalOnTheBusItSaysSoClearly) {
  PrivateBus bus;
  ASSERT_TRUE(bus.is_up()) << "dbus-daemon did not start";
  PortalGlobalShortcut backend(bus.connect(QStringLiteral("ondrel_client")));
  QSignalSpy failed(&backend, &GlobalShortcutBackend::registration_failed);
  backend.register_shortcut(*parse_key_chord(QStringLiteral("Ctrl+Alt+Space")), QStringLiteral("test"));
  ASSERT_TRUE(test::process_events_until([&] { return !failed.isEmpty(); }, 15s));
  const QString reason = failed.first().at(0).toString();
  EXPECT_TRUE(reason.startsWith(QStringLiteral("this desktop's portal offers no global shortcuts"))) << reason.toStdString();
  EXPECT_TRUE(reason.contains(QStringLiteral("bind a key to the command 'ondrel'"))) << reason.toStdString();
  EXPECT_FALSE(failed.first().at(1).toBool());
}

// The portal connection claims the service name and serves the StandInPortal object at the desktop
// path before the backend is created on its own connection. The backend's first calls can then
// find it.
class PortalWithStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.is_up()) << "dbus-daemon did not start";
    QDBusConnection portal_bus = bus_.connect(QStringLiteral("portal_side"));
    ASSERT_TRUE(portal_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    portal_ = std::make_unique<StandInPortal>(portal_bus);
    ASSERT_TRUE(portal_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get()));
    backend_ = std::make_unique<PortalGlobalShortcut>(bus_.connect(QStringLiteral("ondrel_client")));
  }

  PrivateBus bus_;
  std::unique_ptr<StandInPortal> portal_;
  std::unique_ptr<PortalGlobalShortcut> backend_;
};

// Run alone in a fresh process (as CTest runs it), this also catches a press listener that
// was never connected because Qt did not yet know the slot's object-path type by name.
TEST_F(PortalWithStandIn, OpensASessionBindsTheCombinationAndHearsEachPress) {
  // Both spies exist before register_shortcut, so an answer that arrives quickly is not missed.
  QSignalSpy registered(backend_.get(), &GlobalShortcutBackend::registered);
  QSignalSpy failed(backend_.get(), &GlobalShortcutBackend::registration_failed);
  backend_->register_shortcut(*parse_key_chord(QStringLiteral("Ctrl+Alt+Space")), QStringLiteral("Bring Ondrel up"));
  ASSERT_TRUE(test::process_events_until([&] { return !registered.isEmpty() || !failed.isEmpty(); }, 15s));
  ASSERT_TRUE(failed.isEmpty()) << failed.first().at(0).toString().toStdString();
  EXPECT_EQ(registered.first().at(0).toString(), QStringLiteral("Ctrl+Alt+Space"));
  // The portal must have received the chord in portal form, the backend's own id and the same
  // session path that CreateSession handed out.
  EXPECT_EQ(portal_->preferred_trigger, QStringLiteral("CTRL+ALT+space"));
  EXPECT_EQ(portal_->bound_id, QString::fromLatin1(PortalGlobalShortcut::kShortcutId));
  EXPECT_EQ(portal_->bound_session, portal_->session);

  QSignalSpy activated(backend_.get(), &GlobalShortcutBackend::activated);
  // A press with an unrelated id comes first, so reaching exactly one activation shows the backend
  // filters by shortcut id.
  portal_->press(QStringLiteral("someone-elses-shortcut"));
  portal_->press(QString::fromLatin1(PortalGlobalShortcut::kShortcutId));
  EXPECT_TRUE(test::process_events_until([&] { return activated.size() == 1; }, 5s));
  // Another program on the bus cannot press it.
  portal_->press_from(bus_.connect(QStringLiteral("impostor")), QString::fromLatin1(PortalGlobalShortcut::kShortcutId));
  // The predicate never holds, so this just runs the event loop for 200 ms, giving any wrongly
  // accepted signal time to arrive.
  test::process_events_until([] { return false; }, 200ms);
  EXPECT_EQ(activated.size(), 1);
}

TEST_F(PortalWithStandIn, AShortcutDeclinedInTheDesktopsDialogIsReported) {
  // A Response code of 1 for BindShortcuts must produce the declined message and not the
  // registered signal.
  portal_->bind_answer = 1;
  QSignalSpy failed(backend_.get(), &GlobalShortcutBackend::registration_failed);
  backend_->register_shortcut(*parse_key_chord(QStringLiteral("Ctrl+Alt+Space")), QStringLiteral("Bring Ondrel up"));
  ASSERT_TRUE(test::process_events_until([&] { return !failed.isEmpty(); }, 15s));
  EXPECT_EQ(failed.first().at(0).toString(), QStringLiteral("the shortcut was declined in the desktop's dialog"));
}

}  // namespace
}  // namespace ondrel
