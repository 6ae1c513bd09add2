#include "platform/os/CrashSignals.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A fault this close to the stack pointer hit the stack's guard: the stack overflowed. Reading
// the thread's stack bounds is not possible from a signal handler (the main thread's come from
// a file read), and every legal access near the stack pointer is to mapped memory.
constexpr uintptr_t kStackGuardReach = 64 * 1024;

}  // namespace

void InstallFaultSignals(FaultSignalHandler handler) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (handler) {
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    } else {
        action.sa_handler = SIG_DFL;
    }
    for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

FaultKind ClassifyFault(int signal, const siginfo_t* info, const void* context) {
    // si_code <= 0: sent by kill, tgkill or raise, not raised by the processor.
    const bool fromProcessor = info && info->si_code > 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
    switch (signal) {
        case SIGSEGV: {
            if (!fromProcessor) return FaultKind::Unknown;
#if defined(__x86_64__)
            if (uc) {
                const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
                const auto sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
                const uintptr_t distance = address > sp ? address - sp : sp - address;
                if (distance < kStackGuardReach) return FaultKind::StackOverflow;
                // Bit 1 of the page-fault error code is set for a write.
                if (uc->uc_mcontext.gregs[REG_ERR] & 2) return FaultKind::AccessWrite;
            }
#endif
            return FaultKind::AccessRead;
        }
        case SIGILL:
            return fromProcessor ? FaultKind::IllegalInstruction : FaultKind::Unknown;
        case SIGFPE:
            if (!fromProcessor) return FaultKind::Unknown;
            if (info->si_code == FPE_INTDIV) return FaultKind::IntDivideByZero;
            if (info->si_code == FPE_FLTDIV) return FaultKind::FloatDivideByZero;
            return FaultKind::Unknown;
        default:
            return FaultKind::Unknown;
    }
}

uintptr_t FaultInstruction(const void* context) {
#if defined(__x86_64__)
    if (context) return static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
    return 0;
}

int CurrentThreadId() {
    return static_cast<int>(syscall(SYS_gettid));
}

}  // namespace plat
