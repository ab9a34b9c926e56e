/*
 * Provides one global keyboard shortcut on X11 through xcb and moves window focus on its behalf.
 * register_shortcut() grabs the chord on the root window for every keycode that produces the
 * keysym, with each combination of Caps Lock and Num Lock. read_events(), driven by a
 * QSocketNotifier on the connection's socket, turns presses of those keys into activated(). The
 * focus seen at the press is kept, so bring_to_front() can remember which window to return to and
 * give_focus_back() can later reactivate it. Activation goes through _NET_ACTIVE_WINDOW when the
 * window manager advertises it, and otherwise stacks and focuses the window directly.
 */
#include "platform/linux/x11_global_shortcut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xcb.h>

#include "utils/logging.h"

namespace ondrel {
namespace {

constexpr uint8_t kBadAccess = 10;  // the X error for a grab another client holds
constexpr uint32_t kNumLockKeysym = 0xff7f;
constexpr uint32_t kSourceApplication = 1;  // _NET_ACTIVE_WINDOW: a program asks for its own window
constexpr uint32_t kSourcePager = 2;        // ...on behalf of the user, for another program's window

// xcb replies and errors are allocated with malloc and must be released with free, which this
// pointer does when it goes out of scope.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply *reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Maps the chord's flags to core modifier bits, with alt taken as Mod1 and logo as Mod4.
uint16_t modifier_mask(const KeyChord &chord) {
  uint16_t mask = 0;
  if (chord.shift) mask |= XCB_MOD_MASK_SHIFT;
  if (chord.ctrl) mask |= XCB_MOD_MASK_CONTROL;
  if (chord.alt) mask |= XCB_MOD_MASK_1;
  if (chord.logo) mask |= XCB_MOD_MASK_4;
  return mask;
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(const QString &display_name, QObject *parent)
    : GlobalShortcutBackend(parent), logger_(get_logger("X11GlobalShortcut")) {
  const QByteArray name = display_name.toLocal8Bit();
  int screen_number = 0;
  // An empty name lets xcb use DISPLAY, and screen_number receives the screen chosen by the name.
  xcb_connection_t *connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen_number);
  // xcb_connect returns a connection object even on failure, and that object must still be freed
  // with xcb_disconnect.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    logger_->warn("Cannot connect to the X server {}", name.isEmpty() ? qgetenv("DISPLAY").toStdString() : name.toStdString());
    return;
  }
  connection_ = connection;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps to the screen the display name chose; grabs and window-manager queries use that screen's
  // root.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &X11GlobalShortcut::read_events);
}

X11GlobalShortcut::~X11GlobalShortcut() {
  // The notifier goes first, so no read is triggered on a socket that is being closed.
  notifier_.reset();
  if (!connection_) return;
  unregister_shortcut();
  xcb_disconnect(connection_);
}

std::vector<uint8_t> X11GlobalShortcut::keycodes_for(uint32_t keysym) {
  const xcb_setup_t *setup = xcb_get_setup(connection_);
  const uint8_t first = setup->min_keycode;
  // With min_keycode 8 and max_keycode 255, all 248 keycodes are fetched in one request.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = owned(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, first, static_cast<uint8_t>(count)), nullptr));
  std::vector<uint8_t> keycodes;
  if (!reply) return keycodes;
  const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per_keycode = reply->keysyms_per_keycode;
  // The reply holds per_keycode symbols for each keycode; only the first two columns are compared,
  // so a symbol reachable only through other levels or groups finds no key.
  for (int index = 0; index < count; ++index) {
    // The unshifted and shifted symbols of each key.
    for (int column = 0; column < std::min(per_keycode, 2); ++column) {
      if (keysyms[index * per_keycode + column] == keysym) {
        keycodes.push_back(static_cast<uint8_t>(first + index));
        break;
      }
    }
  }
  return keycodes;
}

// The modifier bit Num Lock sets on this server (usually Mod2): the grab must
// hold whether Num Lock and Caps Lock are on or not.
uint16_t X11GlobalShortcut::num_lock_mask() {
  const auto num_lock_keys = keycodes_for(kNumLockKeysym);
  auto reply = owned(xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!reply || num_lock_keys.empty()) return 0;
  const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per_modifier = reply->keycodes_per_modifier;
  // The map has eight rows, Shift, Lock, Control and Mod1 to Mod5, each with per_modifier keycodes
  // where zero means unused; a Num Lock key in row 4 gives 1 << 4, which is Mod2.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < per_modifier; ++i) {
      const uint8_t code = codes[modifier * per_modifier + i];
      if (code && std::find(num_lock_keys.begin(), num_lock_keys.end(), code) != num_lock_keys.end())
        return static_cast<uint16_t>(1u << modifier);
    }
  }
  return 0;
}

void X11GlobalShortcut::register_shortcut(const KeyChord &chord, const QString &description) {
  // Any previous grab is released first, so a failure below leaves no shortcut registered.
  unregister_shortcut();
  const QString text = chord.display_text();
  if (!connection_) {
    Q_EMIT registration_failed(QStringLiteral("there is no connection to the X server"), false);
    return;
  }
  const auto keycodes = keycodes_for(chord.keysym);
  if (keycodes.empty()) {
    Q_EMIT registration_failed(QStringLiteral("no key of this keyboard produces '%1'").arg(chord.keysym_name), false);
    return;
  }
  const uint16_t base = modifier_mask(chord);
  const uint16_t num_lock = num_lock_mask();
  // For Ctrl with Num Lock on Mod2, the variants are Control, Control+Lock, Control+Mod2 and
  // Control+Mod2+Lock; two matching keycodes then make eight grabs.
  std::vector<uint16_t> variants = {base, static_cast<uint16_t>(base | XCB_MOD_MASK_LOCK)};
  if (num_lock) {
    variants.push_back(base | num_lock);
    variants.push_back(base | num_lock | XCB_MOD_MASK_LOCK);
  }
  bool taken = false;
  QString failure;
  for (const uint8_t keycode : keycodes) {
    for (const uint16_t modifiers : variants) {
      // The checked request is awaited at once, so the loop stops at the first combination the
      // server refuses.
      const auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
      if (auto error = owned(xcb_request_check(connection_, cookie))) {
        taken = error->error_code == kBadAccess;
        failure = taken ? QStringLiteral("another program already uses %1").arg(text)
                        : QStringLiteral("the X server refused the key grab (error %1)").arg(error->error_code);
        break;
      }
      // Only grabs that succeeded are recorded, so unregister_shortcut() after a failure releases
      // exactly those.
      grabs_.push_back({keycode, modifiers});
    }
    if (!failure.isEmpty()) break;
  }
  if (!failure.isEmpty()) {
    unregister_shortcut();
    Q_EMIT registration_failed(failure, taken);
    return;
  }
  // keycodes_ decides which presses handle_event() acts on, and it is set only after every grab
  // has succeeded.
  keycodes_ = keycodes;
  modifiers_ = base;
  logger_->info("Grabbed {} for '{}' ({} key grabs)", text, description, grabs_.size());
  // Replies may have queued events the socket notifier will not announce again.
  read_events();
  Q_EMIT registered(text);
}

void X11GlobalShortcut::unregister_shortcut() {
  if (!connection_ || grabs_.empty()) return;
  for (const Grab &grab : grabs_) xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers);
  // A round trip, so that the combination is free for other programs once this returns
  // (a flush only sends the requests; the server may not have handled them yet).
  owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  grabs_.clear();
  keycodes_.clear();
}

void X11GlobalShortcut::read_events() {
  if (!connection_) return;
  while (auto event = owned(xcb_poll_for_event(connection_))) handle_event(event.get());
  if (xcb_connection_has_error(connection_)) {
    logger_->error("Lost the connection to the X server: the global shortcut no longer works");
    notifier_.reset();
    xcb_disconnect(connection_);
    connection_ = nullptr;
    // The grabs ended with the connection, so the list is emptied without ungrab requests.
    grabs_.clear();
  }
}

void X11GlobalShortcut::handle_event(const void *raw) {
  const auto *event = static_cast<const xcb_generic_event_t *>(raw);
  // The top bit of response_type marks events sent by another client; masking it lets those count
  // like real key events.
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_KEY_RELEASE) {
    const auto *release = static_cast<const xcb_key_release_event_t *>(raw);
    // Only the latest release is kept, which is all the repeat test below needs.
    last_release_time_ = release->time;
    last_release_keycode_ = release->detail;
    return;
  }
  if (type != XCB_KEY_PRESS) return;
  const auto *press = static_cast<const xcb_key_press_event_t *>(raw);
  if (std::find(keycodes_.begin(), keycodes_.end(), press->detail) == keycodes_.end()) return;
  // A held key repeats as a release and a press with one time stamp: one activation per press.
  const bool repeat = press->detail == last_release_keycode_ && press->time == last_release_time_;
  // The time is stored for repeats too, so activate() uses the newest key time stamp.
  last_event_time_ = press->time;
  if (repeat) return;
  // Taken now, before anyone reacts to the press by moving the focus.
  focus_at_press_ = focused_window();
  Q_EMIT activated();
}

uint32_t X11GlobalShortcut::intern_atom(const char *name) {
  auto reply = owned(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

// Whether a window manager that takes activation requests runs (EWMH _NET_ACTIVE_WINDOW).
bool X11GlobalShortcut::window_manager_activates() {
  const uint32_t supported = intern_atom("_NET_SUPPORTED");
  const uint32_t active = intern_atom("_NET_ACTIVE_WINDOW");
  // Reads up to 4096 32-bit items of _NET_SUPPORTED; an atom list must have format 32.
  auto reply = owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto *atoms = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, so dividing by 4 gives the number of atoms.
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, active) != atoms + count;
}

uint32_t X11GlobalShortcut::focused_window() {
  if (!connection_) return 0;
  if (window_manager_activates()) {
    auto reply = owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, intern_atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4)
      return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return 0;
  }
  // Without EWMH, the core focus is used; None, PointerRoot and the root itself mean that no
  // window has focus, which is reported as 0.
  auto reply = owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT || reply->focus == root_)
    return 0;
  return reply->focus;
}

bool X11GlobalShortcut::is_viewable(uint32_t window) {
  auto reply = owned(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11GlobalShortcut::is_inside(uint32_t window, uint32_t ancestor) {
  // Climbs the parents until it reaches the ancestor, the root, window 0 or 64 levels; a failed
  // query, such as for a destroyed window, counts as not inside.
  for (int depth = 0; window && window != root_ && depth < 64; ++depth) {
    if (window == ancestor) return true;
    auto reply = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply) return false;
    window = reply->parent;
  }
  return false;
}

void X11GlobalShortcut::activate(uint32_t window, uint32_t source) {
  if (window_manager_activates()) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = intern_atom("_NET_ACTIVE_WINDOW");
    // The first data word is the source indication and the second the key time stamp, as
    // _NET_ACTIVE_WINDOW expects.
    message.data.data32[0] = source;
    message.data.data32[1] = last_event_time_;
    // Sent to the root with the substructure masks, the way EWMH client messages reach the window
    // manager.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
  } else {
    // No window manager: stack and focus the window ourselves, with the key's
    // time stamp so the server does not take the request for a stale one.
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, last_event_time_);
  }
  // No reply is awaited, so the flush is what gets these requests to the server now.
  xcb_flush(connection_);
}

bool X11GlobalShortcut::bring_to_front(uint64_t window_id) {
  if (!connection_ || !window_id) return false;
  // Core X window ids fit in 32 bits, so only the low half of the id is used.
  const auto window = static_cast<uint32_t>(window_id);
  // The focus captured at the press is preferred, because the focus may have moved since then; it
  // is used once and then cleared.
  const uint32_t focus = focus_at_press_ ? focus_at_press_ : focused_window();
  focus_at_press_ = 0;
  // A focus already inside the window being raised is not remembered, so give_focus_back() never
  // returns to that same window.
  if (focus && !is_inside(focus, window)) previous_focus_ = focus;
  // 20 attempts 25 ms apart give the window about half a second to become viewable.
  activate_when_viewable(window, 20);
  return true;
}

// A window that was hidden is mapped by its toolkit on a connection of its own: wait for it briefly.
void X11GlobalShortcut::activate_when_viewable(uint32_t window, int attempts_left) {
  if (!connection_) return;
  if (is_viewable(window)) return activate(window, kSourceApplication);
  if (attempts_left <= 0) {
    logger_->warn("Window {} did not appear on the screen; it was not activated", window);
    return;
  }
  QTimer::singleShot(25, this, [this, window, attempts_left] { activate_when_viewable(window, attempts_left - 1); });
}

bool X11GlobalShortcut::give_focus_back() {
  if (!connection_ || !previous_focus_) return false;
  const uint32_t window = previous_focus_;
  // Cleared before the check, so each remembered window is offered back only once.
  previous_focus_ = 0;
  if (!is_viewable(window)) {
    logger_->info("The window that had the focus before is gone");
    return false;
  }
  // The pager source is used because this request is for another program's window on the user's
  // behalf.
  activate(window, kSourcePager);
  return true;
}

}  // namespace ondrel
