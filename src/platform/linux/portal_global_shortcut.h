#pragma once

#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <spdlog/logger.h>

#include "platform/global_shortcut_backend.h"

namespace ondrel {

// The global shortcut on Wayland, where no program may grab keys: the desktop
// portal's GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts)
// binds it in a session of its own, usually after asking the user, and tells
// the program when it is pressed. Where the desktop offers no such portal the
// registration fails with a note that says so.
class PortalGlobalShortcut : public GlobalShortcutBackend {
  Q_OBJECT

 public:
  explicit PortalGlobalShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
  ~PortalGlobalShortcut() override;

  QString backend_name() const override { return QStringLiteral("desktop portal"); }
  void register_shortcut(const KeyChord &chord, const QString &description) override;
  void unregister_shortcut() override;
  // The compositor decides which window is in front; the program only asks for its own.
  bool bring_to_front(uint64_t) override { return false; }
  bool give_focus_back() override { return false; }

  static constexpr const char *kShortcutId = "show-ondrel";

 private Q_SLOTS:
  void on_request_response(uint response, const QVariantMap &results, const QDBusMessage &message);
  void on_activated(const QDBusObjectPath &session, const QString &shortcut_id, qulonglong timestamp,
                    const QVariantMap &options, const QDBusMessage &message);

 private:
  using ResponseHandler = std::function<void(uint, const QVariantMap &)>;
  // Calls |method| of the portal with a request object whose answer goes to |handler|.
  void call_with_request(const QString &method, QVariantList arguments, int options_index, ResponseHandler handler);
  void bind(const KeyChord &chord, const QString &description);
  void fail(const QString &reason);
  void close_session();
  QString next_token();

  QDBusConnection bus_;
  QString session_handle_;
  QString portal_owner_;  // the portal's unique bus name, learnt from its answers
  QString pending_request_path_;
  ResponseHandler pending_handler_;
  int token_counter_ = 0;
  uint64_t generation_ = 0;  // a newer registration makes answers to older ones stale
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ondrel
