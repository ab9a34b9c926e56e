#pragma once

#include <QString>

namespace ondrel {

// Where the program keeps its data. Packaged mode: the folder of the executable
// holds an "_internal" resource folder, and everything lives beside the
// executable. Development mode: the source tree is the application root.
// All getters return absolute paths; the "created" ones make their folder.
QString get_app_root();
QString get_data_root();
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
QString resolve_app_path(const QString &path);

bool initialize_portable_directories();
bool ensure_portable_compatibility();

// Tests and tools point the program at a root of their own; empty restores
// the automatic choice.
void set_app_root_override(const QString &root);

}  // namespace ondrel
