#pragma once
// The toolkit's lines in the program log (the framework's source 0).
namespace zkf {

void ToolkitLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zkf
