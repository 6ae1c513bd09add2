#pragma once
// The message texts of the drives (501-515) and of the fieldbus (400-451).
#include "framework/core/messages/MessageTable.h"

namespace zkf {

void RegisterDriveMessages(MessageTable& table);
void RegisterFieldbusMessages(MessageTable& table);

}  // namespace zkf
