// The few file-system calls behind the bounded file reader and the creation of new files,
// one implementation per platform (file_system_posix.cpp, file_system_win.cpp). Handles are
// C runtime file descriptors; failures give an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace linkprobe::transfer::file_system {

struct Look {
  int error = 0;         // errno when the look failed
  bool regular = false;  // a regular file (not a directory, FIFO, device, socket)
  int64_t size = 0;
  // Permission bits as POSIX gives them (group and others included). Windows keeps access in
  // ACLs, not in these bits, so there they are 0: nothing reads as shared by them.
  uint32_t permissions = 0;
};

// What lies at `path`, without opening it.
Look LookAtPath(const std::string& path);
// What an open handle names.
Look LookAtHandle(int handle);

// Opens for reading, in binary mode, without blocking on a FIFO, without becoming the
// controlling terminal and without being inherited: the handle, or -1 with `*error` set.
int OpenToRead(const std::string& path, int* error);

// Creates a new file for writing (binary, not inherited, owner read-write and others read);
// fails on anything already at the path, a dangling link included. The handle, or -1.
int CreateNew(const std::string& path);

// One read or write; -1 with `*error` set on failure (an interrupted call is repeated).
int64_t ReadSome(int handle, char* buffer, std::size_t size, int* error);
int64_t WriteSome(int handle, const char* data, std::size_t size);

// Removes the file just created at `path` through `*handle`, but only while the path still
// names that file. May close the handle (then sets it to -1).
void RemoveCreated(int* handle, const std::string& path);

void Close(int handle);

}  // namespace linkprobe::transfer::file_system
