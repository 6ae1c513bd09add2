#pragma once
// The one way the program starts a thread. Each thread gets an alternate signal stack, so a
// fault handler can still run after a stack overflow, and a name that shows in ps, gdb and
// crash reports. The thread stays joinable; the destructor joins it (like std::jthread), so an
// owner that forgets to stop it blocks instead of leaving a thread that outlives its data.
#include <functional>
#include <string>
#include <thread>

namespace plat {

class Thread {
public:
    Thread() = default;
    // name: at most 15 characters are shown by the system; longer names are cut.
    Thread(std::string name, std::function<void()> body);
    ~Thread() { Join(); }
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Joinable() const { return thread_.joinable(); }
    // Waits for the body to return; does nothing when called on the thread itself or when
    // there is no thread, so a body may end its own owner.
    void Join();
    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::thread thread_;
};

// Installs an alternate signal stack for the calling thread (threads not started through
// Thread, such as main). Freed when the thread ends. Safe to call more than once.
void InstallAlternateSignalStack();

// Size of the alternate signal stack of every thread.
constexpr size_t kAlternateStackBytes = 64 * 1024;

}  // namespace plat
