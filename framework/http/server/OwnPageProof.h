#pragma once
// A request that changes the machine must prove that it comes from this program's own pages or
// from a script: a browser sends requests of another site's page with the credentials it holds
// (or with none, when anonymous access is on), and an image or a link can hide where it came from
// (no Origin, no Referer, no Sec-Fetch over plain HTTP). Proof is the page token in the body of a
// form, or the "X-Requested-With" header, which another site's page can only add after a preflight
// (OPTIONS) that this server refuses. A token in the query proves nothing: a URL stays in the
// browser's history and goes out in Referer headers.
#include <string>

namespace zkf {

class HttpRequest;

// Why the request may not change the machine; empty when it may.
std::string StateChangeRefusal(const HttpRequest& request);

}  // namespace zkf
