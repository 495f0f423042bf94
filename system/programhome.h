#pragma once

#include <QString>

// Where a copy of the program keeps what is the user's: settings.ini and the comN links of the
// serial ports. A portable copy (the build tree, any folder of one's own) keeps them beside the
// executable; an installed copy, recognised by the marker its install rules put at
// <prefix>/share/vexilo/installed, keeps them under the user's XDG config home. A portable copy
// in a folder the user cannot write (one under Program Files) keeps them in the user's own
// folder: the XDG config home's vexilo, %APPDATA%\Vexilo on Windows. The window and the relay of
// one copy thus find port n at the same place.
namespace ProgramHome {

bool isInstalled(const QString &executableFolder);
QString folderFor(const QString &executableFolder);

} // namespace ProgramHome
