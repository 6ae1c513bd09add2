#pragma once
// The framework's web resources for the log, the parameters, the accounts and the remote
// display, made in the order the resource table must hold them (after the application's own).
#include <memory>

#include "framework/http/framework_resources/FrameworkWebContext.h"

namespace zkf {

class FrameworkWebResources {
public:
    explicit FrameworkWebResources(FrameworkWebContext context);
    ~FrameworkWebResources();
    FrameworkWebResources(const FrameworkWebResources&) = delete;
    FrameworkWebResources& operator=(const FrameworkWebResources&) = delete;

    const FrameworkWebContext& Context() const { return context_; }
    // Joins the resources' own threads (a restart waiting for its delay is cancelled).
    void Stop();

private:
    struct Resources;
    const FrameworkWebContext context_;
    std::unique_ptr<Resources> resources_;
};

// The program's set, made once (a second call does nothing) and kept to the end.
void RegisterFrameworkWebResources(FrameworkWebContext context);
// At the program's end, after the web server has stopped.
void StopFrameworkWebResources();

}  // namespace zkf
