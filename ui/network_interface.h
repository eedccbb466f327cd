// Whether the host has a network interface of a given name, asked before the endpoint is
// bound to it.
#pragma once

#include <string>

namespace linkprobe::ui {

// True when `name` names a network interface of this host now.
[[nodiscard]] bool NetworkInterfaceExists(const std::string& name);

}  // namespace linkprobe::ui
