#pragma once
// The log sources the disk array and the job store write to.
#include "framework/core/log/ZKFlog.h"

namespace jx {

zkf::LogSourceId JovarexLogSource();
zkf::LogSourceId NetworkLogSource();

}  // namespace jx
