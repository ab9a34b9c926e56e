#pragma once

#include <QString>

#include "engines/workers/worker_process.h"

namespace ondrel {

// The interpreter named in the settings: "python3" (found on the search path)
// when empty; "~/" stands for the home folder.
QString resolve_python_interpreter(const QString &configured);

// A worker script the program ships ("qwen_tts_worker.py"), among the installed resources.
QString worker_script_path(const QString &script_name);

// Runs |script_name| with |python|, unbuffered and without writing bytecode
// beside the shipped scripts. Throws WorkerStartError when the script is missing.
WorkerLaunch python_worker_launch(const QString &python, const QString &script_name, const QString &display_name,
                                  const QString &log_name);

// The texts for the user when Python or a package is missing: what to install, and where to choose instead.
QString python_missing_message(const QString &python);
QString package_missing_message(const QString &python, const QString &package, const QString &alternative);

}  // namespace ondrel
