// Windows: espeak-ng looks for its data where ESPEAK_DATA_PATH points (there is
// no system copy). A portable folder carries it in _internal/espeak-ng-data;
// set before anything speaks, as the library loads, unless the user chose another.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

const bool espeak_data_found = [] {
  if (std::getenv("ESPEAK_DATA_PATH") != nullptr) return true;
  wchar_t program[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring folder(program, length);
  folder = folder.substr(0, folder.find_last_of(L"\\/")) + L"\\_internal";
  const DWORD attributes = ::GetFileAttributesW((folder + L"\\espeak-ng-data").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return ::_wputenv_s(L"ESPEAK_DATA_PATH", folder.c_str()) == 0;
}();

}  // namespace
