/*
 * Records at start which signals the calling process ignored and blocked, for later use by others,
 * and installs handlers for the ending signals for the length of a scope. EndingSignalsHandled
 * sets one handler for each ending signal the caller did not ignore and restores the previous
 * actions when it goes; EndingSignalsHeld uses it with a handler that only stores the signal, then
 * raises that signal once the previous handling is back.
 */
#include "platform/signals.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace mb::platform {

namespace {

sigset_t no_signals() {
    sigset_t none;
    sigemptyset(&none);
    return none;
}

// Written once at the start, before any other thread exists.
sigset_t ignored_at_start = no_signals();
sigset_t blocked_at_start = no_signals();

// The ending signal that came while they were held, or 0.
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void keep_for_later(int signal) { held_signal.store(signal); }

}  // namespace

// A SIGCHLD the caller ignored is set back to default, since with it ignored the system reaps
// children and waitpid cannot report how they ended.
void note_caller_signals() {
    ::pthread_sigmask(SIG_SETMASK, nullptr, &blocked_at_start);
    sigemptyset(&ignored_at_start);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&ignored_at_start, signal);
    }
    if (sigismember(&ignored_at_start, SIGCHLD) == 1) {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(SIGCHLD, &by_default, nullptr);
    }
}

bool ignored_by_caller(int signal) { return sigismember(&ignored_at_start, signal) == 1; }

const sigset_t& caller_ignored_signals() { return ignored_at_start; }

const sigset_t& caller_blocked_signals() { return blocked_at_start; }

EndingSignalsHandled::EndingSignalsHandled(void (*handler)(int)) {
    struct sigaction handling {};
    handling.sa_handler = handler;
    // Every other signal is blocked while the handler runs.
    sigfillset(&handling.sa_mask);
    handling.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        if (ignored_by_caller(ending_signals[i])) continue;
        installed_[i] = ::sigaction(ending_signals[i], &handling, &previous_[i]) == 0;
    }
}

EndingSignalsHandled::~EndingSignalsHandled() {
    for (std::size_t i = 0; i < ending_signals.size(); ++i)
        if (installed_[i]) ::sigaction(ending_signals[i], &previous_[i], nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() {
    held_signal.store(0);
    handled_.emplace(keep_for_later);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    // Handlers go first so the raise meets the previous handling; only the last signal stored is
    // raised, and errno is kept around it.
    handled_.reset();
    // Handled now as it would have been then.
    if (const int signal = held_signal.exchange(0); signal != 0) {
        const int saved = errno;
        ::raise(signal);
        errno = saved;
    }
}

}  // namespace mb::platform
