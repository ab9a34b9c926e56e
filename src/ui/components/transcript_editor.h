#pragma once

#include <functional>

#include <QString>

namespace ondrel {

// Opens a text file in the system's text editor and returns at once: the program goes on
// while the user edits. Notepad on Windows, the desktop's editor elsewhere.
using TextEditorLauncher = std::function<bool(const QString &path)>;

// Tests put their own launcher in place; an empty one restores the system's.
void set_text_editor_launcher(TextEditorLauncher launcher);

// Creates |transcript_path| empty (UTF-8) when it is missing, then opens it for editing.
// False, with the reason in |error|, when the file cannot be made or no editor starts.
bool open_transcript_for_editing(const QString &transcript_path, QString *error = nullptr);

}  // namespace ondrel
