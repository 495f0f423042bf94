#include "system/programhome.h"

#include "system/fileaccess.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Asked by trying, since a folder's permission bits do not tell on every system (Windows keeps
// Program Files writable by its bits and refuses by its access lists).
bool takesFiles(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("vexilo-XXXXXX.probe")));
    return probe.open();
}

} // namespace

bool ProgramHome::isInstalled(const QString &executableFolder)
{
    return QFileInfo(QDir(executableFolder).filePath(QStringLiteral("../share/vexilo/installed")))
        .isFile();
}

QString ProgramHome::folderFor(const QString &executableFolder)
{
    if (!isInstalled(executableFolder))
        return takesFiles(executableFolder) ? executableFolder : FileAccess::userSettingsFolder();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/vexilo";
}
