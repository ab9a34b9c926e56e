// Linked into Ondrel.exe only: before any window exists, the process takes the
// program's own taskbar identity, so that its windows group under one button
// and pinned shortcuts find it again wherever the portable folder moves.
#include <windows.h>
#include <shobjidl.h>

namespace {

const bool identity_set = [] {
  return SUCCEEDED(::SetCurrentProcessExplicitAppUserModelID(L"Ondrel.TTSDesktop.1.0"));
}();

}  // namespace
