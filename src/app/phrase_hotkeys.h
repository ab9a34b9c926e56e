#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <spdlog/logger.h>

#include "models/app_settings.h"
#include "platform/global_shortcut_backend.h"

namespace ondrel {

class ConfigurationManager;
class MainWindow;

// Ctrl+Alt+1 ... Ctrl+Alt+9 speak the first nine Quick Speak phrases from
// any program (a game keeps the focus), through the same key grabs or desktop
// portal as the window's global shortcut, one registration a combination. A
// combination another program holds is reported once, the others still work.
class PhraseHotkeys : public QObject {
  Q_OBJECT

 public:
  static constexpr int COUNT = 9;
  using BackendFactory = std::function<std::unique_ptr<GlobalShortcutBackend>()>;

  // |factory| makes one backend a combination; empty: the display platform's own.
  explicit PhraseHotkeys(MainWindow *window, BackendFactory factory = {}, QObject *parent = nullptr);
  ~PhraseHotkeys() override;

  void set_enabled(bool enabled);
  bool is_enabled() const { return enabled_; }
  // "Ctrl+Alt+1" ... for the combinations registered now.
  QStringList active_combinations() const;
  // The combinations that could not be registered, with why.
  QStringList failures() const { return failures_; }

 Q_SIGNALS:
  // All registrations have answered.
  void settled();
  // Phrase |index| (from 0) was asked for by its combination.
  void phrase_triggered(int index);

 private:
  struct Slot {
    std::unique_ptr<GlobalShortcutBackend> backend;
    QString combination;
    bool answered = false;
    bool active = false;
  };
  void on_answer();

  QPointer<MainWindow> window_;
  BackendFactory factory_;
  bool enabled_ = false;
  bool settled_ = false;  // every registration of this enabling has answered
  std::vector<Slot> slots_;
  QStringList failures_;
  std::shared_ptr<spdlog::logger> logger_;
};

// Follows the "phrase_hotkeys_enabled" setting; the hotkeys are a child of |owner|.
PhraseHotkeys *install_phrase_hotkeys(MainWindow *window, const std::shared_ptr<AppSettings> &settings,
                                      ConfigurationManager *config_manager, QObject *owner);

}  // namespace ondrel
