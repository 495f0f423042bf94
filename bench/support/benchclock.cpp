/*
 * Measures CPU time, through the POSIX clocks for the calling thread or process and through /proc
 * for another process, and lets time pass while Qt events still run.
 */
#include "bench/support/benchclock.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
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

qint64 processCpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The split starts at the state, field 3 of the stat line, so indices 11 and 12 are fields 14
    // and 15, user and system time.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

qint64 processCpuNanoseconds(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + u"/schedstat"));
        // A thread that has ended since the listing has no file to open and adds nothing.
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}
