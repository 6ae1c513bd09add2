#pragma once

namespace zkf {

class MessageTable;

// The framework's own messages 900 to 905 (variable sharing), registered at start-up.
void RegisterFrameworkMessages(MessageTable& table);

}  // namespace zkf
