// What the program above the engine needs of the device SDK layer, so that
// it reaches the SDK through the engine only: the library's start and end
// around the program's run, and where the SDK's debug lines go.
#pragma once

#include <korvo/sdk/DeviceCalls.h>
#include <korvo/sdk/SdkRecords.h>

namespace korvo::provision {

using sdk::DebugOutput;
using sdk::EndLibrary;
using sdk::SetDebugOutput;
using sdk::StartLibrary;

}  // namespace korvo::provision
