/*
 * Builds the program, arguments, environment and user-facing messages for running a Python worker
 * script that ships with the program. python_worker_launch checks that the script exists among the
 * installed resources, resolves the interpreter from the settings value, and returns a
 * WorkerLaunch.
 */
#include "engines/workers/python_worker_launch.h"

#include <QDir>
#include <QFileInfo>

#include "utils/portable_paths.h"

namespace ondrel {

QString resolve_python_interpreter(const QString &configured) {
  const QString trimmed = configured.trimmed();
  // Whitespace-only settings count as empty, so "  " also falls back to python3 on the search
  // path.
  if (trimmed.isEmpty()) return QStringLiteral("python3");
  // Only the "~/" prefix is expanded, so "~/venv/bin/python" becomes the home folder joined with
  // "venv/bin/python"; a bare "~" passes through unchanged.
  if (trimmed.startsWith(QStringLiteral("~/"))) return QDir::home().filePath(trimmed.mid(2));
  return trimmed;
}

QString worker_script_path(const QString &script_name) {
  return get_resource_path(QStringLiteral("resources/workers/") + script_name);
}

WorkerLaunch python_worker_launch(const QString &python, const QString &script_name, const QString &display_name,
                                  const QString &log_name) {
  const QString script = worker_script_path(script_name);
  if (!QFileInfo(script).isFile())
    throw WorkerStartError(QStringLiteral("The worker script %1 is missing. Reinstall Ondrel.").arg(QDir::toNativeSeparators(script)));
  WorkerLaunch launch;
  launch.program = resolve_python_interpreter(python);
  // -u and -B match PYTHONUNBUFFERED and PYTHONDONTWRITEBYTECODE below. Unbuffered output lets
  // each reply line reach the reader as soon as it is written.
  launch.arguments = {QStringLiteral("-u"), QStringLiteral("-B"), script};
  launch.environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
  launch.environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
  launch.environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
  launch.display_name = display_name;
  launch.log_name = log_name;
  return launch;
}

QString python_missing_message(const QString &python) {
  return QStringLiteral("Python was not found ('%1'). Install Python 3, or set the Python interpreter in Settings > TTS.")
      .arg(python);
}

QString package_missing_message(const QString &python, const QString &package, const QString &alternative) {
  // %1 appears twice, so both places get the interpreter: for python "py" and package "torch" the
  // hint reads "py -m pip install torch".
  return QStringLiteral("The Python package '%2' is not installed for %1. Install it with \"%1 -m pip install %2\", or %3.")
      .arg(python, package, alternative);
}

}  // namespace ondrel
