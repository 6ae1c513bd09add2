/*
 * Compares the site named by Origin and by Referer with the request's Host. SiteOf reduces each to
 * a lower-case host and port without a default port, and the first header that names another site
 * is returned.
 */
#include "framework/http/server/CrossSite.h"

#include <string>

#include "framework/http/request/HttpRequest.h"

namespace zkf {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Without a default port ("http" 80, "https" 443), so "host" and "host:80" are one site.
std::string WithoutDefaultPort(std::string authority, std::string_view scheme) {
    // Only http and https have a default port here. Other schemes keep their port.
    const std::string_view port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (!port.empty() && authority.ends_with(port)) authority.erase(authority.size() - port.size());
    return authority;
}

bool NamesOtherSite(std::string_view header, const std::string& host) {
    if (header.empty()) return false;
    const std::string site = SiteOf(header);
    return site.empty() || site != host;
}

}  // namespace

std::string SiteOf(std::string_view url) {
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return "";
    const std::string scheme = Lower(url.substr(0, separator));
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return WithoutDefaultPort(Lower(authority), scheme);
}

std::string OriginOf(std::string_view url) {
    if (url == "null") return "null";
    const std::string site = SiteOf(url);
    return site.empty() ? "" : Lower(url.substr(0, url.find("://"))) + "://" + site;
}

std::string_view CrossSiteSource(const HttpRequest& request) {
    // The Host header is read as http, so only ":80" is dropped from it.
    const std::string host = WithoutDefaultPort(Lower(request.Host()), "http");
    if (NamesOtherSite(request.Origin(), host)) return request.Origin();
    if (NamesOtherSite(request.Referer(), host)) return request.Referer();
    return {};
}

}  // namespace zkf
