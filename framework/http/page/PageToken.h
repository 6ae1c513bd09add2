#pragma once
// The token that the program's own pages carry in the links and forms that change the machine.
// Another site's page cannot read it (the browser keeps it from reading this server's pages), so a
// request that carries it came from one of them. One random token per run of the program.
#include <string>
#include <string_view>

namespace zkf {

inline constexpr char kPageTokenName[] = "page_token";

const std::string& PageToken();
// "page_token=<token>", to append to a link's query.
std::string PageTokenQuery();
// A hidden input that carries the token in a form.
std::string PageTokenInput();
// The page with <meta name="page_token" content="<token>"> at the start of its head, for the
// scripts of web files that the program serves as they are stored.
std::string WithPageTokenMeta(std::string_view page);
// Compares in a time that does not depend on where the texts differ.
bool IsPageToken(std::string_view text);

}  // namespace zkf
