#pragma once

#include <chrono>

// CPU time of the calling thread in microseconds: the thread's clock rather than getrusage, whose
// figure for a running thread lags until it is next scheduled.
double threadCpuMicros();
// CPU time of all the process's threads in microseconds.
double processCpuMicros();
// Runs the event loop for the given time.
void settle(std::chrono::milliseconds time);
