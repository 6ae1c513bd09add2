#pragma once
// The signals by which a fault reaches the program, and what kind of fault each one was.
// Everything here that a signal handler calls is async-signal-safe.
#include <signal.h>

#include <cstdint>

namespace plat {

enum class FaultKind {
    AccessRead,
    AccessWrite,
    IllegalInstruction,
    FloatDivideByZero,
    IntDivideByZero,
    StackOverflow,
    Unknown,  // a bus error, an abort, a fault signal sent by another process, ...
};

using FaultSignalHandler = void (*)(int signal, siginfo_t* info, void* context);

// Installs handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on the alternate signal
// stack, without blocking the signal while it runs (a fault inside the handler reaches it
// again instead of killing the process silently). With handler null the default actions
// return.
void InstallFaultSignals(FaultSignalHandler handler);

// Reads the kind of fault from what the kernel handed the handler.
FaultKind ClassifyFault(int signal, const siginfo_t* info, const void* context);

// The instruction address of the interrupted context (0 when unknown).
uintptr_t FaultInstruction(const void* context);

// Kernel id of the calling thread.
int CurrentThreadId();

}  // namespace plat
