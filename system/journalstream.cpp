#include "system/journalstream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>

namespace {

void writePrefixed(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray prefix = '<' + QByteArray::number(JournalStream::priorityOf(type)) + '>';
    QByteArray text;
    // journald reads the priority line by line.
    for (const QString &line : qFormatLogMessage(type, context, message).split(u'\n'))
        text += prefix + line.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace

int JournalStream::priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

bool JournalStream::standardErrorIsJournal()
{
    const QByteArray named = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = named.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = named.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = named.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status
    {
    };
    if (!deviceOk || !inodeOk || ::fstat(2, &status) != 0)
        return false;
    // A child that inherited the variable but whose standard error goes elsewhere keeps its
    // plain lines.
    return qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

QByteArray JournalStream::linePrefix(QtMsgType type)
{
    if (!standardErrorIsJournal())
        return {};
    return '<' + QByteArray::number(priorityOf(type)) + '>';
}

bool JournalStream::install()
{
    if (!standardErrorIsJournal())
        return false;
    qInstallMessageHandler(writePrefixed);
    return true;
}
