#include "platform/linux/portal_global_shortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "utils/logging.h"

namespace ondrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One shortcut as BindShortcuts takes it: (id, {description, preferred_trigger}).
struct NewShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const NewShortcut &shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NewShortcut &shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

// The session handle is documented as a string; some portals send an object path.
QString object_path_text(const QVariant &value) {
  if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return value.value<QDBusObjectPath>().path();
  return value.toString();
}

}  // namespace
}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::NewShortcut)
Q_DECLARE_METATYPE(QList<ondrel::NewShortcut>)

namespace ondrel {

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject *parent)
    : GlobalShortcutBackend(parent), bus_(std::move(bus)), logger_(get_logger("PortalGlobalShortcut")) {
  qDBusRegisterMetaType<NewShortcut>();
  qDBusRegisterMetaType<QList<NewShortcut>>();
  // Qt finds a D-Bus slot's parameter types by name, and knows QDBusObjectPath by name only
  // once it is registered: until then the Activated connection below is refused, and no
  // press would ever arrive in a process that had not used an object path yet.
  qRegisterMetaType<QDBusObjectPath>();
  if (bus_.isConnected()) {
    // Presses are matched without naming the sender: Qt's tracking of the
    // portal's name could miss presses of a connection made before the first
    // call. The sender is checked in the slot against the portal that answered.
    if (!bus_.connect(QString(), kPath, kInterface, QStringLiteral("Activated"), this,
                      SLOT(on_activated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage))))
      logger_->error("Could not listen for the desktop portal's shortcut presses");
    // Every request's answer, told apart by its object path. One lasting connection: dropping
    // a connection per request also dropped Qt's watch of the portal's name, and with it the
    // delivery of Activated.
    bus_.connect(kService, QString(), kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(on_request_response(uint, QVariantMap, QDBusMessage)));
  }
}

PortalGlobalShortcut::~PortalGlobalShortcut() { close_session(); }

QString PortalGlobalShortcut::next_token() { return QStringLiteral("ondrel_%1").arg(++token_counter_); }

void PortalGlobalShortcut::fail(const QString &reason) {
  logger_->warn("Global shortcut unavailable: {}", reason);
  Q_EMIT registration_failed(reason, false);
}

void PortalGlobalShortcut::register_shortcut(const KeyChord &chord, const QString &description) {
  close_session();
  const uint64_t generation = ++generation_;
  if (!bus_.isConnected()) {
    fail(QStringLiteral("there is no D-Bus session bus, so the desktop portal cannot be asked"));
    return;
  }
  // Asking for the interface's version tells whether this desktop's portal has it at all.
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kInterface << QStringLiteral("version");
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, 10000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, chord, description, generation] {
    watcher->deleteLater();
    if (generation != generation_) return;
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
      fail(QStringLiteral("this desktop's portal offers no global shortcuts (%1: %2); "
                          "bind a key to the command 'ondrel' in the desktop's keyboard settings instead")
               .arg(reply.error().name(), reply.error().message()));
      return;
    }
    logger_->info("Desktop portal GlobalShortcuts version {}", reply.value().variant().toUInt());
    QVariantMap options{{QStringLiteral("session_handle_token"), next_token()}};
    call_with_request(QStringLiteral("CreateSession"), {options}, 0,
                      [this, chord, description, generation](uint response, const QVariantMap &results) {
                        if (generation != generation_) return;
                        session_handle_ = object_path_text(results.value(QStringLiteral("session_handle")));
                        if (response != 0 || session_handle_.isEmpty()) {
                          fail(QStringLiteral("the desktop portal did not open a shortcuts session (answer %1)")
                                   .arg(response));
                          return;
                        }
                        bind(chord, description);
                      });
  });
}

void PortalGlobalShortcut::bind(const KeyChord &chord, const QString &description) {
  const uint64_t generation = generation_;
  QList<NewShortcut> shortcuts{{QString::fromLatin1(kShortcutId),
                                {{QStringLiteral("description"), description},
                                 {QStringLiteral("preferred_trigger"), chord.portal_trigger()}}}};
  QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session_handle_)), QVariant::fromValue(shortcuts),
                         QString(), QVariantMap()};
  call_with_request(QStringLiteral("BindShortcuts"), arguments, 3,
                    [this, chord, generation](uint response, const QVariantMap &results) {
                      if (generation != generation_) return;
                      if (response != 0) {
                        fail(response == 1 ? QStringLiteral("the shortcut was declined in the desktop's dialog")
                                           : QStringLiteral("the desktop portal did not bind the shortcut (answer %1)")
                                                 .arg(response));
                        return;
                      }
                      QString trigger = chord.display_text();
                      QList<NewShortcut> bound;
                      const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
                      if (shortcuts.canConvert<QDBusArgument>()) shortcuts.value<QDBusArgument>() >> bound;
                      for (const auto &shortcut : bound) {
                        const QString described = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
                        if (shortcut.id == QLatin1String(kShortcutId) && !described.isEmpty()) trigger = described;
                      }
                      logger_->info("The desktop portal bound the shortcut: {}", trigger);
                      Q_EMIT registered(trigger);
                    });
}

void PortalGlobalShortcut::call_with_request(const QString &method, QVariantList arguments, int options_index,
                                             ResponseHandler handler) {
  // The answer arrives as a Response signal on a request object whose path is
  // known in advance: listen before calling so an early answer is not missed.
  const QString token = next_token();
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString request_path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  QVariantMap options = arguments[options_index].toMap();
  options.insert(QStringLiteral("handle_token"), token);
  arguments[options_index] = options;

  pending_request_path_ = request_path;
  pending_handler_ = std::move(handler);

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(arguments);
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 30000), this);
  const uint64_t generation = generation_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, generation] {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError() && generation == generation_)
      fail(QStringLiteral("the desktop portal refused %1: %2").arg(method, reply.error().message()));
  });
}

void PortalGlobalShortcut::on_request_response(uint response, const QVariantMap &results, const QDBusMessage &message) {
  if (message.path() != pending_request_path_) return;
  pending_request_path_.clear();
  portal_owner_ = message.service();
  auto handler = std::move(pending_handler_);
  pending_handler_ = nullptr;
  if (handler) handler(response, results);
}

void PortalGlobalShortcut::on_activated(const QDBusObjectPath &session, const QString &shortcut_id, qulonglong,
                                        const QVariantMap &, const QDBusMessage &message) {
  if (message.service() != portal_owner_ || session_handle_.isEmpty()) return;
  if (session.path() == session_handle_ && shortcut_id == QLatin1String(kShortcutId)) Q_EMIT activated();
}

void PortalGlobalShortcut::close_session() {
  if (session_handle_.isEmpty() || !bus_.isConnected()) return;
  bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_handle_, QStringLiteral("org.freedesktop.portal.Session"),
                                                QStringLiteral("Close")));
  session_handle_.clear();
}

void PortalGlobalShortcut::unregister_shortcut() {
  ++generation_;
  close_session();
}

}  // namespace ondrel
