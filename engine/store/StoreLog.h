#pragma once
// The log sources the disk array and the job store write to.
#include "framework/core/log/ZKFlog.h"

LogSourceId JovarexLogSource();
LogSourceId NetworkLogSource();
