# Sources of the core whose Windows side lives in this folder under the same
# file name: the Linux file is left out of the Windows build.
#   utils/stack_trace.cpp, utils/throw_hook.cpp   backtrace() and the throw hook need the ELF loader
#   engines/server/server_api_key.cpp            the Credential Manager in place of the Secret Service
#   engines/tts/embedding_file.cpp               prompt files without LibTorch
set(ONDREL_WINDOWS_REPLACED_SOURCES
  "/utils/stack_trace\\.cpp$|/utils/throw_hook\\.cpp$|/engines/server/server_api_key\\.cpp$|/engines/tts/embedding_file\\.cpp$")
