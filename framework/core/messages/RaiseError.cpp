/*
 * Turns a code, up to three values and an optional custom text into an error record, formats it
 * without placeholders against the program's table and passes it to PostError. PostError logs
 * every error first and lets the application's filter drop it. It then posts the error's address
 * to the main post queue. Ownership moves to the message only after a successful post; otherwise
 * the unique_ptr frees it on return.
 */
#include "framework/core/messages/RaiseError.h"

#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/MessageTable.h"
#include "platform/os/PostQueue.h"

namespace zkf {

void RaiseError(int32_t code, uint32_t value1, uint32_t value2, uint32_t value3, const char* text) {
    ErrorRecord record;
    record.code = code;
    record.value1 = value1;
    record.value2 = value2;
    record.value3 = value3;
    record.text = text ? text : "";
    PostError(TheMessageTable().FormatError(record, false));
}

void RaiseErrorCode(int32_t code, const char* text) {
    RaiseError(code, 0, 0, 0, text);
}

void RaiseErrorValue(int32_t code, uint32_t value1, const char* text) {
    RaiseError(code, value1, 0, 0, text);
}

bool PostError(std::unique_ptr<FormattedError> error) {
    if (!error) return false;
    // Service staff look for errors in the log; the error box alone leaves no trace.
    TheLog().Write(0, "Error %s %s", error->identifier, error->text);
    // Without an application object nothing filters; a filter returning false drops the error
    // after it has been logged.
    if (ZKFapp* app = TheApp(); app && !app->FilterError(error.get())) return false;
    const plat::PostedMessage message{plat::WM_ZKF_ERROR, plat::kErrorTag, reinterpret_cast<intptr_t>(error.get())};
    if (!plat::MainPostQueue().Post(message)) {
        TheLog().Write(0, "Error %s not shown: no panel window", error->identifier);
        return false;
    }
    error.release();  // the panel's window owns it now
    return true;
}

}  // namespace zkf
