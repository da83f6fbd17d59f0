#pragma once
// Creating files, shared by the implementations of this system.

#include <sys/types.h>

namespace mb::platform::posix {

// A descriptor open for writing on a file made just now at `path` with `mode`
// (less the umask). Whatever stands at that name and is not a folder is
// removed first: a file left there, or a link, which is never followed, so no
// other file can be written through the name. -1 with errno on failure,
// EISDIR for a folder at the name.
int create_new_file(const char* path, mode_t mode);

}  // namespace mb::platform::posix
