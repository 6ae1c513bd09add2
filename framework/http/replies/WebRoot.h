#pragma once
// The web-root folders ("HTTP", then "VA-Zudeduzov/http") and the lookup of a request path in
// them: each component is matched without regard to case (an exact match preferred), and a path
// that could leave the roots is refused before any lookup.
#include <optional>
#include <string>
#include <string_view>

namespace zkf {

class WebRoot {
public:
    static constexpr size_t kMaxPath = 255;

    // The folder the roots are relative to; empty = the working directory.
    static void SetBaseFolder(const std::string& folder);
    static std::string BaseFolder();

    // The file's path for a request path ("/css/x.css", query already cut), or nothing for a
    // refused or missing path. A folder is reported as found (the caller answers 404 for it).
    static std::optional<std::string> Find(std::string_view requestPath);
    // False for a path with a NUL, a backslash, a "." or ".." segment, or one too long.
    static bool IsSafe(std::string_view requestPath);
};

}  // namespace zkf
