#pragma once
// When an administrator's login on the panel ends by itself: a login of level 3 or above ends
// after "ZKF.AdminsLogoutTimer" minutes without a touch on the panel, counted from the later of
// the login and the last touch; the logout-warning flag is set a minute before (half the time
// for a one-minute timer). Lower levels never end by themselves.
#include <cstdint>

#include "framework/core/application/ZKFapp.h"

namespace zkf {

class AdminLogout {
public:
    static constexpr int kAdminLevel = 3;
    static constexpr int64_t kWarningSeconds = 60;

    enum class Step { None, Warn, Logout };

    // A touch at `now` (seconds since 1970).
    void Touched(int64_t now) { lastTouch_ = now; }
    // What is due at `now` for the operator with a timer of `minutes`; Warn only while the
    // operator's warning flag is still clear.
    Step Due(const CurrentOperator& op, int minutes, int64_t now) const;

private:
    int64_t lastTouch_ = INT64_MIN;
};

}  // namespace zkf
