#include "system/standarderrorlog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <windows.h>

namespace {

// Standard error first, then the debugger channel, where Windows tools look as well.
void writeBoth(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message) + u'\n';
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(line.utf16()));
}

} // namespace

bool StandardErrorLog::install()
{
    qInstallMessageHandler(writeBoth);
    return true;
}
