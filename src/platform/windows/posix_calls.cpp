#include "platform/windows/posix_calls.h"

#include <windows.h>

#include <cstdio>

int kill(pid_t pid, int signal) {
  if (signal != 0) {
    errno = EINVAL;
    return -1;
  }
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (process == nullptr) {
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
    return -1;
  }
  DWORD exit_code = 0;
  const bool running = ::GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
  ::CloseHandle(process);
  if (running) return 0;
  errno = ESRCH;
  return -1;
}

int link(const char *from, const char *to) {
  if (::CreateHardLinkA(to, from, nullptr)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) errno = EEXIST;
  else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) errno = ENOENT;
  else errno = EPERM;
  return -1;
}

int fchmod(int fd, unsigned mode) {
  if (::_get_osfhandle(fd) != -1) return 0;
  errno = EBADF;
  return -1;
}

// rename() as POSIX has it, for every file the program replaces through a
// temporary one: the new name replaces an existing file in one step. (The C
// library's own refuses when the target exists.) Defined here, it is the one
// the program's libraries link.
extern "C" int rename(const char *from, const char *to) {
  if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) errno = ENOENT;
  else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) errno = EACCES;
  else errno = EIO;
  return -1;
}
