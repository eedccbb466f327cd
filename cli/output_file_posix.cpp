// Whole-file output through a temporary file and a rename (POSIX).
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace linkprobe::cli {
namespace {

// What a node other than a regular file is, for the refusal.
const char* NodeKind(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link (name the file itself)";
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// The existing target's status; false with the refusal when it is no regular file, or when
// it cannot be examined.
bool Examine(const std::string& path, struct stat* st, bool* exists, std::string* error) {
  *exists = false;
  if (lstat(path.c_str(), st) != 0) {
    if (errno == ENOENT) return true;
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  *exists = true;
  if (S_ISREG(st->st_mode)) return true;
  *error = "refusing to write " + path + ": it " + NodeKind(st->st_mode) +
           "; only a regular file is written (-o - writes to standard output)";
  return false;
}

}  // namespace

bool CheckOutputTarget(const std::string& path, std::string* error) {
  struct stat st {};
  bool exists = false;
  return Examine(path, &st, &exists, error);
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error,
                      std::string* note) {
  namespace fs = std::filesystem;
  note->clear();
  struct stat old {};
  bool exists = false;
  if (!Examine(path, &old, &exists, error)) return false;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');
  auto fail = [&](int err) {
    *error = "cannot write " + path + ": " + std::strerror(err);
    return false;
  };
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  bool ok = true;
  int err = 0;
  mode_t mode = 0;
  if (exists) {
    // The file that is replaced keeps its owner (where this process may give it) and its
    // mode; the owner first, since a change of owner clears the set-id bits.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
      *note = path + ": its owner (uid " + std::to_string(old.st_uid) + ", gid " +
              std::to_string(old.st_gid) + ") could not be kept: " + std::strerror(errno) +
              "; it now belongs to uid " + std::to_string(geteuid());
    }
    mode = old.st_mode & 07777;
  } else {
    // mkostemp makes the file 0600; a settings file holds no secret, so a new one gets the
    // mode a new file of this user would get.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    ok = false;
    err = errno;
  }
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp.data(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.data());
    return fail(err);
  }
  return true;
}

}  // namespace linkprobe::cli
