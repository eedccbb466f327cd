// POSIX: the interface index of a name exists only for an interface the host has.
#include "ui/network_interface.h"

#include <net/if.h>

namespace linkprobe::ui {

bool NetworkInterfaceExists(const std::string& name) {
  // A name with a NUL inside would be cut short by the C call and name another interface.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  return ::if_nametoindex(name.c_str()) != 0;
}

}  // namespace linkprobe::ui
