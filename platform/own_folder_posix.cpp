// The own working folder with POSIX calls: the folder is opened without following a link
// and entered through that descriptor, so what was checked is what is entered.
#include "platform/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace linkprobe::platform {

bool EnterOwnFolder(const std::string& given, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = given + ": " + why;
    return false;
  };
  if (given.empty() || given[0] != '/') return fail("not an absolute path");
  // A trailing slash would make the system follow a link that stands in the folder's place.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each missing folder on the way, the last one included.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return fail("cannot create " + prefix + ": " + std::strerror(errno));
    }
    if (at == std::string::npos) break;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR) return fail("not a folder (a symbolic link or a file)");
    return fail(std::strerror(e));
  }
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a folder";
  } else if (st.st_uid != geteuid()) {
    why = "belongs to another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "others may write to it";
  } else if (fchdir(fd) != 0) {
    why = std::strerror(errno);
  }
  close(fd);
  if (!why.empty()) return fail(why);
  return true;
}

}  // namespace linkprobe::platform
