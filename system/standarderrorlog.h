#pragma once

// Every log line on standard error, wherever that goes: a terminal, a file or a pipe (a service
// wrapper, a scheduled task). Qt's own handler does that on POSIX; on Windows it sends the lines
// to the debugger alone unless standard error is a console.
namespace StandardErrorLog {

// Installs a handler where the system needs one; whether it did.
bool install();

} // namespace StandardErrorLog
