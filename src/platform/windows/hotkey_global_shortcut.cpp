// Windows: the shortcut is a hot key registered for the GUI thread
// (RegisterHotKey), which Windows answers with WM_HOTKEY in that thread's queue.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QHash>

#include "platform/global_shortcut_backend.h"
#include "platform/keysym_names.h"

namespace ondrel {
namespace {

// The virtual-key code of a keysym the chord parser accepts; 0 for none.
UINT virtual_key_for(uint32_t keysym) {
  // Letter keys' virtual-key codes equal the uppercase ASCII codes: 'c' (0x63) gives 'A' + 2 =
  // 'C'.
  if (keysym >= 'a' && keysym <= 'z') return UINT('A' + (keysym - 'a'));
  // Digit keys' virtual-key codes equal their ASCII codes.
  if (keysym >= '0' && keysym <= '9') return UINT(keysym);
  // F1 to F24 are contiguous on both sides: kKeysymF1 + 5 gives VK_F1 + 5, which is F6.
  if (keysym >= kKeysymF1 && keysym <= kKeysymF1 + 23) return UINT(VK_F1 + (keysym - kKeysymF1));
  // Ten consecutive keysyms map in order onto VK_NUMPAD0 through VK_NUMPAD9.
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return UINT(VK_NUMPAD0 + (keysym - 0xffb0));
  // Built once on first use. Different keysyms can share one virtual key, as with VK_OEM_PLUS and
  // VK_RETURN, because a virtual key names a physical key rather than a character.
  static const QHash<uint32_t, UINT> keys = {
      {0x20, VK_SPACE},       {0x27, VK_OEM_7},      {0x2b, VK_OEM_PLUS},   {0x2c, VK_OEM_COMMA},
      {0x2d, VK_OEM_MINUS},   {0x2e, VK_OEM_PERIOD}, {0x2f, VK_OEM_2},      {0x3b, VK_OEM_1},
      {0x3d, VK_OEM_PLUS},    {0x5b, VK_OEM_4},      {0x5c, VK_OEM_5},      {0x5d, VK_OEM_6},
      {0x60, VK_OEM_3},       {0xff08, VK_BACK},     {0xff09, VK_TAB},      {0xff0d, VK_RETURN},
      {0xff13, VK_PAUSE},     {0xff14, VK_SCROLL},   {0xff1b, VK_ESCAPE},   {0xff50, VK_HOME},
      {0xff51, VK_LEFT},      {0xff52, VK_UP},       {0xff53, VK_RIGHT},    {0xff54, VK_DOWN},
      {0xff55, VK_PRIOR},     {0xff56, VK_NEXT},     {0xff57, VK_END},      {0xff61, VK_SNAPSHOT},
      {0xff63, VK_INSERT},    {0xff67, VK_APPS},     {0xffaa, VK_MULTIPLY}, {0xffab, VK_ADD},
      {0xffad, VK_SUBTRACT},  {0xffae, VK_DECIMAL},  {0xffaf, VK_DIVIDE},   {0xff8d, VK_RETURN},
      {0xffff, VK_DELETE},
  };
  // Any other keysym gives 0, which register_shortcut reports as a key Windows offers no hot key
  // for.
  return keys.value(keysym, 0);
}

class HotKeyGlobalShortcut : public GlobalShortcutBackend, public QAbstractNativeEventFilter {
 public:
  // Needs a live QCoreApplication; create_global_shortcut_backend checks for one first.
  HotKeyGlobalShortcut() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~HotKeyGlobalShortcut() override {
    unregister_shortcut();
    // The application may already be gone when this object is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  QString backend_name() const override { return QStringLiteral("RegisterHotKey"); }

  void register_shortcut(const KeyChord &chord, const QString &) override {
    // Registration always uses the same id, so the old hot key is released before the new one is
    // registered.
    unregister_shortcut();
    const UINT key = virtual_key_for(chord.keysym);
    if (key == 0) {
      Q_EMIT registration_failed(QStringLiteral("Windows offers no hot key for '%1'").arg(chord.display_text()), false);
      return;
    }
    // MOD_NOREPEAT stops a held combination from sending WM_HOTKEY again.
    UINT modifiers = MOD_NOREPEAT;
    if (chord.ctrl) modifiers |= MOD_CONTROL;
    if (chord.alt) modifiers |= MOD_ALT;
    if (chord.shift) modifiers |= MOD_SHIFT;
    if (chord.logo) modifiers |= MOD_WIN;
    // With no window, WM_HOTKEY is posted to the queue of the calling thread.
    if (!::RegisterHotKey(nullptr, kHotKeyId, modifiers, key)) {
      const DWORD error = ::GetLastError();
      // Only this case reports true, marking the combination as taken by another program.
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
        Q_EMIT registration_failed(QStringLiteral("%1 is already used by another program").arg(chord.display_text()),
                                   true);
      else
        Q_EMIT registration_failed(QStringLiteral("Windows refused the hot key (error %1)").arg(error), false);
      return;
    }
    // Set only on success, so unregister_shortcut and nativeEventFilter ignore a hot key that
    // failed to register.
    registered_ = true;
    Q_EMIT registered(chord.display_text());
  }

  void unregister_shortcut() override {
    if (!registered_) return;
    ::UnregisterHotKey(nullptr, kHotKeyId);
    registered_ = false;
  }

  bool bring_to_front(uint64_t window_id) override {
    const HWND window = reinterpret_cast<HWND>(window_id);
    const HWND current = ::GetForegroundWindow();
    // The previous window is kept only when it differs, so a second call does not replace it with
    // this window.
    if (current != window) previous_ = current;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    // A hot key's owner may take the foreground: Windows allows it while the key press is being answered.
    return ::SetForegroundWindow(window) != 0;
  }

  bool give_focus_back() override {
    // The remembered window may have closed in the meantime.
    if (previous_ == nullptr || !::IsWindow(previous_)) return false;
    const bool done = ::SetForegroundWindow(previous_) != 0;
    // Cleared whether or not the switch worked, so each bring_to_front allows one return.
    previous_ = nullptr;
    return done;
  }

  bool nativeEventFilter(const QByteArray &event_type, void *message, qintptr *) override {
    // Qt hands over Windows messages under these two event type names.
    if (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG") return false;
    const MSG *msg = static_cast<const MSG *>(message);
    // A message that arrives after unregistering is passed on; returning true keeps Qt from
    // handling the hot key further.
    if (msg->message != WM_HOTKEY || msg->wParam != kHotKeyId || !registered_) return false;
    Q_EMIT activated();
    return true;
  }

 private:
  static constexpr int kHotKeyId = 0x4f44;  // any number below 0xC000 is the program's own
  bool registered_ = false;
  HWND previous_ = nullptr;
};

}  // namespace

std::unique_ptr<GlobalShortcutBackend> create_global_shortcut_backend(const QString &) {
  if (!QCoreApplication::instance()) return nullptr;
  return std::make_unique<HotKeyGlobalShortcut>();
}

}  // namespace ondrel
