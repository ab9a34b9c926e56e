# The unit tests the Windows build runs under Wine (scripts/windows/test.sh):
# those that exercise the Windows side of the code (the platform layer, file
# and prompt handling through Windows' C library, key names without
# xkbcommon, the registry logic, the device directory) without the Linux sound
# rig, the X server or POSIX processes of their own.
set(ONDREL_WINDOWS_UNIT_TESTS
  engines/prompt_archive_test.cpp
  engines/tts_embedding_file_test.cpp
  models/app_settings_test.cpp
  models/device_lookup_test.cpp
  platform/key_chord_test.cpp
  platform/system_inspector_test.cpp
  services/configuration_service_test.cpp
  services/virtual_device_compatibility_service_test.cpp
  services/windows_audio_client_test.cpp
  utils/executor_test.cpp
  utils/portable_paths_test.cpp)
# Support files that drive the Linux rig or X server, or make the microphone tests' signals, stay out.
set(ONDREL_WINDOWS_EXCLUDED_SUPPORT "/(rig_player|rig_recorder|xvfb_server|x11_session|x11_test_main|keyed_signal|program_on_display)\\.(cpp|h)$")
