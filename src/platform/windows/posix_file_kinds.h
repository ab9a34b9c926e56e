#pragma once

// The tools' file checks ask whether a path is a symbolic link: the C library
// sees none on Windows. (Kept apart from posix_calls.h, which every library
// source reads through its precompiled header.)
#include <sys/stat.h>

#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
