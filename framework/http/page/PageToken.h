#pragma once
// The token that the program's own pages send in the bodies of the forms that change the machine
// (never in a URL, which histories, logs and Referer headers keep).
// Another site's page cannot read it (the browser keeps it from reading this server's pages), so a
// request that carries it came from one of them. It is made from a random secret of this run and
// the user the page was shown to: one who can read a page (anonymous access lets anyone) learns
// only a token that works with their own credentials, never one for an administrator's browser.
#include <cstdint>
#include <string>
#include <string_view>

namespace zkf {

inline constexpr char kPageTokenName[] = "page_token";

// user: the request's user name, empty when it came without credentials.
std::string PageToken(std::string_view user);
// A hidden input that carries the token in a form.
std::string PageTokenInput(std::string_view user);
// The page with <meta name="page_token" content="<token>"> at the start of its head, for the
// scripts of web files that the program serves as they are stored.
std::string WithPageTokenMeta(std::string_view page, std::string_view user);
// Compares in a time that does not depend on where the texts differ.
bool IsPageToken(std::string_view text, std::string_view user);

// SipHash-2-4 of data under a 128-bit key.
uint64_t SipHash24(const uint8_t key[16], std::string_view data);

}  // namespace zkf
