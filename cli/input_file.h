// The bounded input-file reads of the command line; they live in transfer so that every front
// end reads settings, passwords and credentials the same way.
#pragma once

#include "transfer/input_file.h"

namespace linkprobe::cli {

using transfer::FileRefusalText;
using transfer::kCredentialsFileLimit;
using transfer::kPasswordFileLimit;
using transfer::kSettingsFileLimit;
using transfer::ReadInputFile;
using transfer::ReadPrivateInputFile;

}  // namespace linkprobe::cli
