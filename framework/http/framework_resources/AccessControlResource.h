#pragma once
// Who is logged in over the web and on the panel, logging the panel's operator in from the web,
// and the operator accounts: list, create and remove.
#include "framework/http/framework_resources/FrameworkWebContext.h"
#include "framework/http/resources/ZKFhttpresource.h"

namespace zkf {

class ZKF_HTTP_AccessControl : public ZKFhttpresource {
public:
    static constexpr int kMaxRows = 1024;
    static constexpr size_t kMaxShownName = 31;

    explicit ZKF_HTTP_AccessControl(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;
    // Creating, removing and the panel's login; the page itself only shows.
    bool ChangesState(const HttpRequest& request) const override;
    // The page's actions are forms posted with the page token; a script may send them as GETs.
    bool TakesBody() const override { return true; }

    // A name the web may create: 1 to 30 bytes (the password equals it), no control characters.
    static bool IsAcceptableNewName(std::string_view name);

private:
    const FrameworkWebContext& context_;
};

}  // namespace zkf
