#include "bench/support/benchclock.h"

#include <QEventLoop>
#include <QTimer>

#include <ctime>

namespace {

double microsOf(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

} // namespace

double threadCpuMicros()
{
    return microsOf(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuMicros()
{
    return microsOf(CLOCK_PROCESS_CPUTIME_ID);
}

void settle(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}
