// The panel's remote-panel server: started on request, kept until the panel ends.
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/remote/ZKFrpanel.h"

namespace zkf {

bool ZKFpanel::StartRemotePanel(uint32_t panelNumber) {
    remotePanel_.reset();
    auto server = std::make_unique<ZKFrpanel>(panelNumber);
    if (!server->Listening()) return false;
    remotePanel_ = std::move(server);
    return true;
}

}  // namespace zkf
