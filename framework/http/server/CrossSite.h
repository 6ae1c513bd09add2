#pragma once
// Whether a browser sent a request from a page of another site: its Origin or its Referer names a
// host (with its port) other than the request's Host. A page of any site can make an
// administrator's browser send requests with the credentials it has cached; a request with
// neither header (a script, curl) is not one of those.
#include <string>
#include <string_view>

namespace zkf {

class HttpRequest;

// The header text that names another site ("null" and texts without a host count as another
// site); empty when the request is not cross-site.
std::string_view CrossSiteSource(const HttpRequest& request);

// "host[:port]" of a URL or origin in lower case, without user information and without the
// scheme's default port; empty when the text has no "scheme://".
std::string SiteOf(std::string_view url);

// "scheme://host[:port]" of a URL as SiteOf reads it, "null" for an opaque origin and "" for a
// text without a site: what a log may show of a Referer, whose path and query may hold secrets.
std::string OriginOf(std::string_view url);

}  // namespace zkf
