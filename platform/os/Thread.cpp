/*
 * Wraps std::thread so each new thread installs its own alternate signal stack and sets its name
 * before running the body. A thread_local owner disables that stack and frees its memory when the
 * thread ends.
 */
#include "platform/os/Thread.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <memory>

namespace plat {

namespace {

// Owns the calling thread's alternate stack; disabled and freed as the thread ends.
struct AlternateStack {
    std::unique_ptr<char[]> memory;
    ~AlternateStack() {
        // The destructor body disables the stack before the member frees its memory, so a late
        // signal never lands on freed memory.
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
};

thread_local AlternateStack t_altStack;

}  // namespace

void InstallAlternateSignalStack() {
    // A second call on the same thread keeps the existing stack.
    if (t_altStack.memory) return;
    auto memory = std::make_unique<char[]>(kAlternateStackBytes);
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = kAlternateStackBytes;
    // The memory is kept only if sigaltstack accepts it; otherwise it is freed as the function
    // returns.
    if (sigaltstack(&stack, nullptr) == 0) t_altStack.memory = std::move(memory);
}

Thread::Thread(std::string name, std::function<void()> body)
    : thread_([name = std::move(name), body = std::move(body)] {
          InstallAlternateSignalStack();
          // The name is cut to 15 characters because pthread_setname_np refuses a longer one (16
          // bytes with the terminator).
          pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
          body();
      }) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // The current thread is joined first, because assigning over a joinable std::thread would
        // terminate the program.
        Join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

void Thread::Join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself; detaching lets a body destroy its own owner.
        thread_.detach();
        return;
    }
    thread_.join();
}

}  // namespace plat
