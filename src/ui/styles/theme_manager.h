#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QWidget;

namespace ondrel {

class WindowTitleBarStyler;

// One row of the theme table, with its state in the manager.
struct ThemeInfo {
  QString name;          // "dark", "light": what the settings store
  QString file_name;     // the style-sheet file in the styles folder
  QString display_name;  // what the user sees
  QString description;
  bool is_loaded = false;   // its text is in the cache
  bool is_current = false;  // the theme applied last
};

// What validate_theme() found out about a theme.
struct ThemeValidation {
  bool exists = false;         // the name is in the theme table
  bool file_readable = false;  // its file is there and opens for reading
  bool content_valid = false;  // the file is UTF-8 text
  bool can_load = false;       // it loads (from the cache or the file)
};

// The program's look: Qt style sheets read from files in the styles folder, each loaded
// once and cached, applied to one window or to the whole application. Every failure is
// returned as false and announced through theme_load_failed; the caller picks the next
// choice.
class ThemeManager : public QObject {
  Q_OBJECT

 public:
  // |styles_folder| holds the theme files; empty means the program's own styles folder.
  explicit ThemeManager(const QString &styles_folder = {}, QObject *parent = nullptr);
  ~ThemeManager() override;

  // The folder the shipped style sheets are installed in, beside the program.
  static QString default_styles_folder();
  QString styles_folder() const;
  // The file of a theme in the table; empty for an unknown name.
  QString theme_path(const QString &theme_name) const;

  bool load_theme(const QString &theme_name, bool force_reload = false);
  // Applies to |target| and its children, or to the whole application when it is empty.
  bool apply_theme(const QString &theme_name, QWidget *target = nullptr);
  // As apply_theme, but nothing happens (and true comes back) for the current theme.
  bool switch_theme(const QString &theme_name, QWidget *target = nullptr);
  bool reload_current_theme(QWidget *target = nullptr);
  QString get_current_theme() const { return current_theme_; }
  // Forgets every loaded text: the next load reads the file again.
  void clear_cache();
  // The cached style sheet of a theme, if it is loaded.
  std::optional<QString> cached_style_sheet(const QString &theme_name) const;

  QList<ThemeInfo> get_available_themes() const;
  std::optional<ThemeInfo> get_theme_info(const QString &theme_name) const;
  ThemeValidation validate_theme(const QString &theme_name);

  // Replaces the platform's title-bar styler (tests).
  void set_title_bar_styler(std::unique_ptr<WindowTitleBarStyler> styler);

 Q_SIGNALS:
  void theme_changed(const QString &theme_name);
  void theme_load_failed(const QString &theme_name, const QString &error_message);

 private:
  bool fail(const QString &theme_name, const QString &error_message);
  void set_dark_title_bar(QWidget *window);

  QString styles_folder_;
  QHash<QString, QString> cache_;
  QString current_theme_;
  std::unique_ptr<WindowTitleBarStyler> title_bar_styler_;
};

// The program's one theme manager, made on first use.
ThemeManager *get_theme_manager();

}  // namespace ondrel
