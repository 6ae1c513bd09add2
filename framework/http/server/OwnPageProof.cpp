/*
 * Decides whether a request may change the machine: a request with a cross-site source is refused,
 * naming its origin cut to 80 characters, and otherwise either an X-Requested-With header or a
 * page token valid for the request's user lets it through.
 */
#include "framework/http/server/OwnPageProof.h"

#include "framework/http/page/PageToken.h"
#include "framework/http/request/HttpRequest.h"
#include "framework/http/server/CrossSite.h"

namespace zkf {

std::string StateChangeRefusal(const HttpRequest& request) {
    if (const std::string_view source = CrossSiteSource(request); !source.empty()) {
        const std::string origin = OriginOf(source);
        return origin.empty() ? "sent from another site" : "sent from another site '" + origin.substr(0, 80) + "'";
    }
    if (!request.RequestedWith().empty()) return "";
    if (IsPageToken(request.BodyField(kPageTokenName), request.User())) return "";
    return "neither the page token nor X-Requested-With";
}

}  // namespace zkf
