// A folder of the user's own as the process's working folder: created with owner-only
// rights when missing, refused when something else stands in its place. One half per
// platform: own_folder_posix.cpp, own_folder_win.cpp.
#pragma once

#include <string>

namespace linkprobe::platform {

// Makes the absolute folder `path` the working folder. Missing folders on the way are created
// with owner-only rights (0700 on POSIX systems; on Windows they inherit the rights of the
// user's own folder they are made in). False with the reason, the working folder unchanged,
// when `path` is not a folder, is a symbolic link or another redirection (never followed),
// or, on POSIX systems, belongs to another user or lets others write to it.
[[nodiscard]] bool EnterOwnFolder(const std::string& path, std::string* error);

}  // namespace linkprobe::platform
