#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/messages/ErrorRecord.h"

namespace zkf {

// Raising numbered errors from any thread: the record is formatted against TheMessageTable(),
// logged, offered to the application's FilterError and posted to the panel's window as
// WM_ZKF_ERROR; the panel frees it. Without a panel window it is logged and freed.

// custom text may be null.
void RaiseError(int32_t code, uint32_t value1, uint32_t value2, uint32_t value3, const char* text);
void RaiseErrorCode(int32_t code, const char* text);
void RaiseErrorValue(int32_t code, uint32_t value1, const char* text);

// For raisers that format their own record (the drives): logs it, offers it to FilterError and
// posts it. True when the panel's window took it.
bool PostError(std::unique_ptr<FormattedError> error);

}  // namespace zkf
