#pragma once
// Escaping of outside text (account names, job names, log texts, file names, query values) for
// the three places a page prints it.
#include <string>
#include <string_view>

namespace zkf {

// For element content and quoted attribute values.
std::string HtmlEscape(std::string_view text);
// For the inside of a JavaScript string literal in either quotes, also inside an event attribute
// or a <script> element ("</script>" can never close it early).
std::string JsStringEscape(std::string_view text);
// For the inside of a JSON string.
std::string JsonEscape(std::string_view text);

}  // namespace zkf
