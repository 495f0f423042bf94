#pragma once

#include <QtGlobal>

#include <chrono>

// CPU time of the calling thread in microseconds: the thread's clock rather than getrusage, whose
// figure for a running thread lags until it is next scheduled.
double threadCpuMicros();
// CPU time of all the process's threads in microseconds.
double processCpuMicros();
// Runs the event loop for the given time.
void settle(std::chrono::milliseconds time);
// Clock ticks of CPU time (user and system) another process has used so far; -1 when it is gone.
qint64 processCpuTicks(qint64 pid);
// Nanoseconds another process's threads have spent on a CPU so far (from the scheduler's
// figures, so a quiet stream is measured, not rounded to clock ticks); 0 when it is gone.
qint64 processCpuNanoseconds(qint64 pid);
