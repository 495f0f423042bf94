/*
 * Chooses between the executable's own folder and a vexilo folder under the user's generic
 * configuration location, depending on whether ../share/vexilo/installed exists as a regular file.
 */
#include "platform/programhome.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool ProgramHome::isInstalled(const QString &executableFolder)
{
    return QFileInfo(QDir(executableFolder).filePath(QStringLiteral("../share/vexilo/installed")))
        .isFile();
}

QString ProgramHome::folderFor(const QString &executableFolder)
{
    if (!isInstalled(executableFolder))
        return executableFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/vexilo";
}
