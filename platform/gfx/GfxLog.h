#pragma once
#include <functional>
#include <string>

namespace plat {

// Where the drawing and display layers report refused input (bad image files, missing fonts,
// back-end failures). The program routes it into its log at start; until then it goes to stderr.
using GfxLogSink = std::function<void(const std::string&)>;
void SetGfxLogSink(GfxLogSink sink);
void GfxLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
