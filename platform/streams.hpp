#pragma once
// The process's standard streams.

namespace mb::platform {

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process. Programs started later inherit this.
void keep_running_on_broken_pipe();

}  // namespace mb::platform
