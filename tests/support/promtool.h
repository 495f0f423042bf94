#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// What `promtool check metrics` says against an exposition: empty when it finds nothing wrong,
// its complaints (or why it did not run) otherwise.
inline QString promtoolComplaints(const QByteArray &exposition)
{
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(
        QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted())
        return QStringLiteral("promtool did not start: ") + promtool.errorString();
    promtool.write(exposition);
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return QStringLiteral("promtool did not finish");
    const QString said = QString::fromUtf8(promtool.readAll()).trimmed();
    if (promtool.exitStatus() != QProcess::NormalExit || promtool.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(promtool.exitCode()).arg(said);
    return said;
}
