#pragma once

// The few POSIX calls the program's file and process code makes, answered with
// their Windows counterparts. The Windows build includes this file ahead of
// every source of the core, so that code keeps one form on both platforms.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>

// Open flags without a meaning here: descriptors are not inherited by the
// programs the core starts (Qt starts them with handles of its own), files are
// never terminals, and a path is never a link the program follows by accident.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

using uid_t = unsigned int;

// Qt reports every file as owned by this value on Windows, where a folder
// belongs to whoever's profile holds it.
inline uid_t getuid() { return uid_t(-2); }
// Signal 0 only: whether the process is there (EPERM when it is but cannot be asked).
int kill(pid_t pid, int signal);
// A second name for the same file; fails with EEXIST when |to| exists, as link(2) does.
int link(const char *from, const char *to);
// The C library sees no symbolic links here.
inline int lstat(const char *path, struct stat *info) { return ::stat(path, info); }
inline int fsync(int fd) { return ::_commit(fd); }
// Access to a file is decided by its folder's access list, not by mode bits.
int fchmod(int fd, unsigned mode);
inline struct tm *localtime_r(const time_t *seconds, struct tm *out) {
  return ::localtime_s(out, seconds) == 0 ? out : nullptr;
}
