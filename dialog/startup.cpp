// Opening the dialog's core, and the words for an open that failed.
#include "dialog/startup.h"

#include "dialog/row_state.h"

namespace linkprobe::dialog {

// Clears the device table before the core opens and puts a failed open into words for the
// operator.
net::OpenStatus OpenCore(net::NetCore& core) {
  core.table().Refresh();
  return core.Open();
}

std::string OpenFailureText(net::OpenStatus status, const net::EndpointConfig& config,
                            TextLookup lookup) {
  switch (status) {
    case net::OpenStatus::kOpen:
      return {};
    case net::OpenStatus::kNoSocket:
      return lookup(kSocketUnavailableText);
    case net::OpenStatus::kInterfaceFailed:
      return WithArguments(lookup(kInterfaceUnavailableText), {config.interface});
    case net::OpenStatus::kBindFailed:
      return WithArguments(lookup(kPortUnavailableText), {std::to_string(config.local_port)});
  }
  // A status that no case names ends here without a message, so OnInitDialog shows no box, just as
  // for kOpen.
  return {};
}

}  // namespace linkprobe::dialog
