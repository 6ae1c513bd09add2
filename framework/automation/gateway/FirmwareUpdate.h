#pragma once
// Sends a firmware image to a gateway CPU's boot loader: the CPU itself (mode 14), its CAN
// processor (42) or a node behind it (48, with line, node and 3). The file is read and checked
// whole first; a file that is not well-formed S-records is refused before anything is sent.
#include <cstdint>

namespace zkf {

class GWX310;

bool GwxUpdateFirmware(GWX310& connection, const char* title, const char* path, uint32_t mode, uint8_t line,
                       uint8_t node, uint8_t last);

}  // namespace zkf
