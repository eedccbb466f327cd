// Binding the tool's socket to a device on POSIX systems: SO_BINDTODEVICE with its name.
#include <sys/socket.h>

#include "net/udp_socket.h"

namespace linkprobe::net {

int BindToInterface(int32_t socket, const std::string& interface) {
  return ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                      static_cast<socklen_t>(interface.size())) == 0
             ? 0
             : -1;
}

}  // namespace linkprobe::net
