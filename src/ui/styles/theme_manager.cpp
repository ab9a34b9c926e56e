/*
 * Loads named theme style sheets from a styles folder, keeps their text in a cache keyed by name,
 * and applies them. A theme can go to one widget or to the whole application. A fixed two-row
 * table decides which names exist and which file each reads; any other name fails. Every failure
 * is logged and announced through theme_load_failed. A successful apply records the current theme
 * and emits theme_changed. For "dark", a platform title-bar styler also darkens native title bars.
 * get_theme_manager hands out one shared instance.
 */
#include "ui/styles/theme_manager.h"

#include <array>
#include <exception>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QWidget>

#include "platform/window_title_bar.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("ThemeManager");
  return instance;
}

// One known theme: its lookup name, file in the styles folder, and the text shown to the user.
struct ThemeRow {
  const char *name;
  const char *file_name;
  const char *display_name;
  const char *description;
};

// Adding a theme means adding a row here and its file in the styles folder.
constexpr std::array<ThemeRow, 2> kThemes{{
    {"dark", "minimal_dark.qss", "Dark", "Professional dark theme optimized for low-light environments"},
    {"light", "minimal_light.qss", "Light", "Clean light theme with high contrast"},
}};

// The comparison is exact and case-sensitive: "Dark" finds no row.
const ThemeRow *find_row(const QString &theme_name) {
  for (const auto &row : kThemes) {
    if (theme_name == QLatin1String(row.name)) return &row;
  }
  return nullptr;
}

// The whole file as text; nothing when it cannot be opened or read, or is not UTF-8.
std::optional<QString> read_utf8_text(const QString &path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // A read that fails after a successful open is caught here rather than passed on as short text.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  // Any invalid UTF-8 sequence rejects the whole file instead of keeping replacement characters.
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Only tests that the file opens. The QFile closes it when it goes out of scope.
bool opens_for_reading(const QString &path) {
  if (!QFileInfo(path).isFile()) return false;
  QFile file(path);
  return file.open(QIODevice::ReadOnly);
}

}  // namespace

ThemeManager::ThemeManager(const QString &styles_folder, QObject *parent)
    : QObject(parent), styles_folder_(styles_folder), title_bar_styler_(create_window_title_bar_styler()) {}

ThemeManager::~ThemeManager() = default;

QString ThemeManager::default_styles_folder() { return get_resource_path(QStringLiteral("resources/styles")); }

// Looked up at each use: the program's root is only known once the application exists.
QString ThemeManager::styles_folder() const {
  // An empty folder given to the constructor means the default, resolved at each call.
  return styles_folder_.isEmpty() ? default_styles_folder() : styles_folder_;
}

QString ThemeManager::theme_path(const QString &theme_name) const {
  const ThemeRow *row = find_row(theme_name);
  // An unknown name gives an empty path.
  return row ? QDir(styles_folder()).filePath(QString::fromLatin1(row->file_name)) : QString();
}

// Logs, signals and returns false, so callers can write "return fail(...)".
bool ThemeManager::fail(const QString &theme_name, const QString &error_message) {
  logger()->error("{}", error_message);
  Q_EMIT theme_load_failed(theme_name, error_message);
  return false;
}

// A name already cached returns true without touching the disk unless force_reload is set. An
// empty file is still cached and accepted, and only a warning is logged.
bool ThemeManager::load_theme(const QString &theme_name, bool force_reload) {
  try {
    if (!find_row(theme_name)) {
      logger()->error("Theme '{}' not found in available themes", theme_name);
      Q_EMIT theme_load_failed(theme_name, QStringLiteral("Theme not found"));
      return false;
    }
    if (!force_reload && cache_.contains(theme_name)) return true;
    const QString path = theme_path(theme_name);
    // A missing file and an unreadable file give different messages.
    if (!QFileInfo::exists(path)) return fail(theme_name, QStringLiteral("Theme file not found: %1").arg(path));
    const auto text = read_utf8_text(path);
    if (!text) return fail(theme_name, QStringLiteral("Failed to read theme file: %1").arg(path));
    if (text->trimmed().isEmpty()) logger()->warn("Theme file {} is empty: the theme clears all styling", path);
    cache_.insert(theme_name, *text);
    logger()->info("Successfully loaded theme: {}", theme_name);
    return true;
  } catch (const std::exception &e) {
    return fail(theme_name, QStringLiteral("Error loading theme '%1': %2").arg(theme_name, QString::fromUtf8(e.what())));
  }
}

// target non-null styles only that widget and darkens the title bar of its top-level window. A
// null target styles the whole application and darkens each visible top-level window.
// current_theme_ changes only after the sheet was set.
bool ThemeManager::apply_theme(const QString &theme_name, QWidget *target) {
  try {
    if (!load_theme(theme_name)) return false;
    const QString sheet = cache_.value(theme_name);
    const bool dark = theme_name == QLatin1String("dark");
    if (target) {
      target->setStyleSheet(sheet);
      if (dark) set_dark_title_bar(target->window());
    } else {
      auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
      // A null target needs a QApplication. With only a core application, this fails.
      if (!application) return fail(theme_name, QStringLiteral("No QApplication instance found"));
      application->setStyleSheet(sheet);
      if (dark) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
          if (window->isVisible()) set_dark_title_bar(window);
        }
      }
    }
    current_theme_ = theme_name;
    Q_EMIT theme_changed(theme_name);
    return true;
  } catch (const std::exception &e) {
    return fail(theme_name, QStringLiteral("Error applying theme '%1': %2").arg(theme_name, QString::fromUtf8(e.what())));
  }
}

bool ThemeManager::switch_theme(const QString &theme_name, QWidget *target) {
  // The same name returns true at once, without setting any sheet.
  if (theme_name == current_theme_) return true;
  return apply_theme(theme_name, target);
}

bool ThemeManager::reload_current_theme(QWidget *target) {
  // Stays empty until the first successful apply_theme.
  if (current_theme_.isEmpty()) {
    logger()->warn("No current theme to reload");
    return false;
  }
  return apply_theme(current_theme_, target);
}

// After clearing, the next load of each theme reads its file again.
void ThemeManager::clear_cache() { cache_.clear(); }

// Reads only the cache: nothing is loaded, and an uncached name gives no value.
std::optional<QString> ThemeManager::cached_style_sheet(const QString &theme_name) const {
  const auto found = cache_.constFind(theme_name);
  if (found == cache_.constEnd()) return std::nullopt;
  return *found;
}

QList<ThemeInfo> ThemeManager::get_available_themes() const {
  QList<ThemeInfo> themes;
  // The dereference always has a value, because each name comes from the table itself.
  for (const auto &row : kThemes) themes.append(*get_theme_info(QString::fromLatin1(row.name)));
  return themes;
}

std::optional<ThemeInfo> ThemeManager::get_theme_info(const QString &theme_name) const {
  const ThemeRow *row = find_row(theme_name);
  if (!row) return std::nullopt;
  return ThemeInfo{theme_name,
                   QString::fromLatin1(row->file_name),
                   QString::fromLatin1(row->display_name),
                   QString::fromLatin1(row->description),
                   cache_.contains(theme_name),
                   current_theme_ == theme_name};
}

// Checks run in order: name known, file present, file opens, theme loads. Each field stays false
// from the first failed step on. The load step may emit theme_load_failed and fills the cache on
// success.
ThemeValidation ThemeManager::validate_theme(const QString &theme_name) {
  ThemeValidation result;
  try {
    if (!find_row(theme_name)) return result;
    result.exists = true;
    const QString path = theme_path(theme_name);
    if (!QFileInfo::exists(path)) return result;
    // A file that is there but cannot be opened is not called readable.
    result.file_readable = opens_for_reading(path);
    if (!result.file_readable) return result;
    if (load_theme(theme_name)) {
      result.content_valid = true;
      result.can_load = true;
    }
  } catch (const std::exception &e) {
    logger()->error("Error validating theme '{}': {}", theme_name, e.what());
  }
  return result;
}

void ThemeManager::set_title_bar_styler(std::unique_ptr<WindowTitleBarStyler> styler) {
  // A null styler turns off dark title bars, since set_dark_title_bar then returns at once.
  title_bar_styler_ = std::move(styler);
}

// Does nothing when there is no styler or the platform styler reports it is unavailable. winId()
// creates the native window if it does not exist yet. A failed switch is logged only at debug
// level.
void ThemeManager::set_dark_title_bar(QWidget *window) {
  if (!window || !title_bar_styler_ || !title_bar_styler_->is_available()) return;
  try {
    if (!title_bar_styler_->set_dark(static_cast<quintptr>(window->winId()), true)) {
      logger()->debug("The title bar of {} stays as it was", window->objectName());
    }
  } catch (const std::exception &e) {
    logger()->debug("Could not switch the title bar to dark: {}", e.what());
  }
}

// A function-local static, constructed on first call and kept until program exit.
ThemeManager *get_theme_manager() {
  static ThemeManager instance;
  return &instance;
}

}  // namespace ondrel
