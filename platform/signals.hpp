#pragma once
// Signal handling as the caller set it: what it ignores stays ignored and
// what it blocks stays blocked, in this process and in the programs it starts.

#include <array>
#include <csignal>
#include <optional>

namespace mb::platform {

// The signals a caller sends to end a run.
inline constexpr std::array ending_signals{SIGINT, SIGTERM, SIGHUP};

// Notes which signals the caller started this process with ignored and which
// blocked, then takes SIGCHLD back to its default where it was ignored:
// otherwise the system reaps every child itself and no wait gets its status.
// Called first, before anything in the process changes a signal's handling.
void note_caller_signals();

// Whether the caller started this process with `signal` ignored.
bool ignored_by_caller(int signal);

// The caller's ignored signals, for a program this process starts: it gets
// those ignored and every other signal with its default handling.
const sigset_t& caller_ignored_signals();

// The signals the caller blocked, for a program this process starts: it gets
// the same mask.
const sigset_t& caller_blocked_signals();

// Handles the ending signals the caller has not ignored with `handler` while
// alive, then puts back the handling they had. Those the caller ignored stay
// ignored.
class EndingSignalsHandled {
public:
    explicit EndingSignalsHandled(void (*handler)(int));
    ~EndingSignalsHandled();
    EndingSignalsHandled(const EndingSignalsHandled&) = delete;
    EndingSignalsHandled& operator=(const EndingSignalsHandled&) = delete;

private:
    std::array<struct sigaction, ending_signals.size()> previous_{};
    std::array<bool, ending_signals.size()> installed_{};
};

// Holds the ending signals the caller has not ignored while alive, so that no
// such signal ends the process between steps that must happen together; one
// that came meanwhile takes effect once this is dropped. Process-wide: the
// process's other threads do not take them either.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    std::optional<EndingSignalsHandled> handled_;
};

}  // namespace mb::platform
