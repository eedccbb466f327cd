// The credentials file as the command line reads it; the parser and its checks live in
// transfer so that the site agent reads the same file the same way.
#pragma once

#include "transfer/credentials.h"

namespace linkprobe::cli {

using transfer::Credentials;
using transfer::LoadCredentials;

}  // namespace linkprobe::cli
