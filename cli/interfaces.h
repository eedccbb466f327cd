// The addressing options and the endpoints they choose, as the command line names them; the
// choice itself lives in net so that every front end makes it the same way.
#pragma once

#include "net/addressing.h"

namespace linkprobe::cli {

using net::Addressing;
using net::ChooseEndpoints;
using net::EndpointChoice;
using net::InterfaceInfo;
using net::ListInterfaces;

}  // namespace linkprobe::cli
