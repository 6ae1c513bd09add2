#pragma once
// Call stacks: raw return addresses captured on the faulting thread (signal-safe once
// prepared), turned into function names and source lines afterwards, off the signal context.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Loads the unwinder, which would otherwise be loaded (with allocations and the loader's
// lock) by the first capture.
void PrepareStackCapture();

// The calling thread's return addresses, innermost first; at most max. Signal-safe after
// PrepareStackCapture. From a signal handler the walk passes through the signal frame into the
// interrupted code.
int CaptureStack(uintptr_t* out, int max);

struct StackFrame {
    uintptr_t address = 0;
    std::string name;  // demangled full name; empty when unknown
    int line = 0;      // source line; 0 when unknown
};

// Names and lines for addresses as CaptureStack returns them. exactFirst: the first address is
// the faulting instruction itself, not a return address. Source lines come from the debug
// information through "addr2line" (binutils), given at most timeout in all; without it the
// names come from the modules' exported symbols and the lines stay unknown.
std::vector<StackFrame> DescribeFrames(const std::vector<uintptr_t>& addresses, bool exactFirst,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Overrides the program run for source lines (tests); "" restores "addr2line".
void SetLineProgram(std::string program);

}  // namespace plat
