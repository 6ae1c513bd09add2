/*
 * Decides from the operator's level, the login time, the last touch and the timer whether an idle
 * administrator is warned or logged out.
 */
#include "framework/ui/panel/AdminLogout.h"

#include <algorithm>

namespace zkf {

AdminLogout::Step AdminLogout::Due(const CurrentOperator& op, int minutes, int64_t now) const {
    if (op.accessLevel < kAdminLevel || minutes < 1) return Step::None;
    // lastTouch_ starts at INT64_MIN, so before any touch the login time counts.
    const int64_t idleFrom = std::max(op.loginTime, lastTouch_);
    const int64_t limit = int64_t(minutes) * 60;
    const int64_t idle = now - idleFrom;
    if (idle >= limit) return Step::Logout;
    // The warning comes kWarningSeconds before the limit, or at half the limit when that is
    // shorter: a 1-minute timer warns at 30 seconds, a 5-minute timer at 240.
    if (!op.logoutWarning && idle >= limit - std::min(kWarningSeconds, limit / 2)) return Step::Warn;
    return Step::None;
}

}  // namespace zkf
