#pragma once
// The process's standard streams.

namespace mb::platform {

// A write to a pipe whose reader has gone fails with an error instead of
// ending the process. Programs it starts get the default back (spawn.hpp).
void keep_running_on_broken_pipe();

// Opens on the null device each of standard input, output and error that the
// process was started without, so that no file it opens later takes their
// number and receives the lines meant for them.
void keep_standard_streams_open();

}  // namespace mb::platform
