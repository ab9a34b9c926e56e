/*
 * Opens a voice's transcript file in a text editor, first creating it empty when it does not
 * exist. The editor is started through a launcher held in a function-local static; while that
 * launcher is empty, the platform's own editor is used.
 */
#include "ui/components/transcript_editor.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace ondrel {

namespace {

// Starts the editor detached and reports only whether the start succeeded, not whether editing
// worked.
bool launch_system_editor(const QString &path) {
#ifdef Q_OS_WIN
  return QProcess::startDetached(QStringLiteral("notepad.exe"), {QFileInfo(path).absoluteFilePath()});
#else
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
#endif
}

TextEditorLauncher &launcher() {
  static TextEditorLauncher instance;
  return instance;
}

}  // namespace

// Replaces the stored launcher; passing an empty function brings back launch_system_editor.
void set_text_editor_launcher(TextEditorLauncher replacement) { launcher() = std::move(replacement); }

bool open_transcript_for_editing(const QString &transcript_path, QString *error) {
  auto fail = [error](const QString &text) {
    if (error) *error = text;
    return false;
  };
  if (transcript_path.isEmpty()) return fail(QStringLiteral("This voice has no recording, so it has no transcript file"));
  if (!QFileInfo::exists(transcript_path)) {
    QFile file(transcript_path);
    // NewOnly makes open fail rather than truncate when the file appears between the exists check
    // and this call.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      return fail(QStringLiteral("Could not create %1: %2").arg(transcript_path, file.errorString()));
    }
  }
  // An empty launcher converts to false, so the system editor is used.
  const bool started = launcher() ? launcher()(transcript_path) : launch_system_editor(transcript_path);
  if (!started) return fail(QStringLiteral("No text editor could be started for %1").arg(transcript_path));
  return true;
}

}  // namespace ondrel
