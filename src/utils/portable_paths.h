#pragma once

#include <QString>

namespace ondrel {

// Where the program keeps its data. Three layouts:
// - packaged (portable): the folder of the executable holds an "_internal"
//   resource folder, and everything lives beside the executable;
// - installed: the executable sits in <prefix>/bin beside <prefix>/share/ondrel.
//   The prefix is read-only for the user, so settings go to the XDG config
//   folder, logs to the XDG state folder and voices to the XDG data folder
//   ($XDG_CONFIG_HOME/ondrel, $XDG_STATE_HOME/ondrel, $XDG_DATA_HOME/ondrel);
// - development: the source tree is the application root.
// All getters return absolute paths; the "created" ones make their folder.
enum class DataLayout { DEVELOPMENT, PORTABLE, INSTALLED };
DataLayout get_data_layout();
bool is_installed_mode();

QString get_app_root();            // the executable's folder, the install prefix or the source tree
QString get_data_root();           // the application root, or the XDG data folder when installed
QString get_config_path();         // config/, created
QString get_config_file_path();    // config/settings.json
QString get_logs_path();           // logs/, created
QString get_voice_files_path();    // voice_files/, created
QString get_whisper_models_path(); // whisper_models/, created
QString get_templates_path();      // config/templates/, created
QString get_categories_file_path();
QString get_ffmpeg_path();         // folder or empty
QString get_resource_root();
QString get_resource_path(const QString &relative);
bool is_portable_mode();

// A folder named in the settings: relative paths are taken against the
// application root, so starting the program from another folder changes nothing.
// "config/..." and "logs/..." name the program's own config and logs folders,
// wherever the layout puts them; every other relative path lies in the data root.
QString resolve_app_path(const QString &path);

bool initialize_portable_directories();
bool ensure_portable_compatibility();

// Tests and tools point the program at a root of their own; empty restores
// the automatic choice. A root holding "_internal" is a packaged folder, a
// root holding "share/ondrel" an install prefix, any other a development root.
void set_app_root_override(const QString &root);

}  // namespace ondrel
