#include "window/settingsfile.h"

#include "controls/textbox.h"
#include "system/fileaccess.h"
#include "system/programhome.h"
#include "system/settingslines.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kFileName = QStringLiteral("settings.ini");
constexpr qint64 kStaleAfterSeconds = 60;

bool writeWhole(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = FileAccess::writeAt(fd, bytes.data() + done, bytes.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return FileAccess::truncate(fd, bytes.size());
}

// For a file whose folder takes no temporary file: the old content is kept in memory and written
// back when the new one does not go in whole, so the file is never left cut off.
bool rewriteInPlace(const QString &path, const QByteArray &bytes)
{
    struct stat info = {};
    const int fd = SettingsLines::openRegular(path, O_RDWR, &info);
    if (fd < 0)
        return false;
    bool written = false;
    if (info.st_size <= SettingsFile::kRestoreBound) {
        const QByteArray old = SettingsLines::readUpTo(fd, qsizetype(info.st_size));
        written = old.size() == info.st_size && writeWhole(fd, bytes) && FileAccess::sync(fd);
        if (old.size() == info.st_size && !written)
            writeWhole(fd, old);
    }
    FileAccess::close(fd);
    return written;
}

// Asked by trying, as the folder is: permission bits do not tell on every system.
bool opensForWriting(const QString &path)
{
    struct stat info = {};
    const int fd = SettingsLines::openRegular(path, O_RDWR, &info);
    if (fd < 0)
        return false;
    FileAccess::close(fd);
    return true;
}

// A save cut short (the program killed while writing) leaves its temporary file, named as QSaveFile
// names them. One older than a save can take is no other copy's save in progress.
void removeStaleTemporaries(const QString &target)
{
    const QFileInfo info(target);
    const QRegularExpression ours(
        u'^' + QRegularExpression::escape(info.fileName()) + u"\\.[A-Za-z0-9]{6}$");
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-kStaleAfterSeconds);
    const QDir folder = info.dir();
    for (const QFileInfo &left :
        folder.entryInfoList({info.fileName() + u".??????"}, QDir::Files | QDir::Hidden)) {
        if (ours.match(left.fileName()).hasMatch() && !left.isSymLink() && FileAccess::isOwn(left)
            && left.lastModified().toUTC() < stale)
            QFile::remove(left.filePath());
    }
}

} // namespace

SettingsFile::SettingsFile(const Boxes &boxes, const QString &folder)
    : SettingsFile(boxes,
        folder.isEmpty() ? homeFor(QCoreApplication::applicationDirPath())
                         : SettingsHome{folder, {}, {}})
{ }

SettingsFile::SettingsFile(const Boxes &boxes, const SettingsHome &home)
    : boxes(boxes)
    , home(home)
{ }

SettingsHome SettingsFile::homeFor(const QString &executableFolder)
{
    if (!ProgramHome::isInstalled(executableFolder)) {
        const QString folder = ProgramHome::folderFor(executableFolder);
        if (folder == executableFolder)
            return {folder, {}, {}};
        // A copy in a folder the user may not write keeps its own file when that may be written
        // (whoever left it writable there meant it to be: edits to it keep taking effect), and
        // otherwise starts from it.
        const QString beside = QDir(executableFolder).filePath(kFileName);
        const QFileInfo besideInfo(beside);
        if (besideInfo.isFile() && besideInfo.permissions().testFlag(QFileDevice::WriteOwner)
            && opensForWriting(beside))
            return {folder, {}, beside};
        return {folder, besideInfo.exists() ? beside : QString(), {}};
    }

    // The first location is the user's own; the others are the system's, in order of preference.
    const QStringList configs
        = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    SettingsHome home{ProgramHome::folderFor(executableFolder), {}, {}};
    for (qsizetype k = 1; k < configs.size(); ++k) {
        const QString candidate = configs[k] + u"/vexilo/" + kFileName;
        if (QFileInfo::exists(candidate)) {
            home.systemFile = candidate;
            break;
        }
    }
    return home;
}

QString SettingsFile::folder() const
{
    return home.folder;
}

QString SettingsFile::path() const
{
    return home.file.isEmpty() ? QDir(home.folder).filePath(kFileName) : home.file;
}

void SettingsFile::LoadSettings()
{
    const QFileInfo own(path());
    load(
        !own.exists() && !own.isSymLink() && !home.systemFile.isEmpty() ? home.systemFile : path());
}

void SettingsFile::load(const QString &file)
{
    const std::optional<QByteArrayList> lines = SettingsLines::readBytes(file);
    if (!lines)
        return;
    for (qsizetype k = 0; k < lines->size(); ++k) {
        const QString text = QString::fromLocal8Bit(lines->at(k));
        readLines[k] = ReadLine{text, lines->at(k)};
        boxes[k]->setText(text);
    }
}

// A value that is not valid in the locale's encoding (a file written in an 8-bit code page) reads
// with replacement characters; as long as its box still holds what was read, the file's own bytes
// go back instead, so an unedited value comes through unchanged.
QByteArray SettingsFile::contents() const
{
    QByteArray bytes;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const QString text = boxes[k]->text();
        bytes += readLines[k] && readLines[k]->text == text ? readLines[k]->bytes
                                                            : text.toLocal8Bit();
        bytes += "\r\n";
    }
    return bytes;
}

bool SettingsFile::SaveSettings()
{
    const QString target = path();
    if (save(target))
        return true;
    std::fprintf(stderr, "vexilo: settings not saved (%s cannot be written)\n",
        QFile::encodeName(QDir::toNativeSeparators(target)).constData());
    return false;
}

bool SettingsFile::save(const QString &target)
{
    const QFileInfo existing(target);
    // The rename below would replace even a read-only file; such a file is meant to stay, also for
    // a user (root) whom the system lets write it anyway. A FIFO or a device is no settings file.
    if (existing.exists() && !existing.isFile())
        return false;
    if (existing.exists()
        && (!existing.isWritable() || !existing.permissions().testFlag(QFileDevice::WriteOwner)))
        return true;

    const QByteArray bytes = contents();

    // An installed copy's folder under the config home may not exist yet.
    QDir().mkpath(existing.path());
    removeStaleTemporaries(target);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return existing.exists() && rewriteInPlace(target, bytes);
    // The new file must stay its owner's (a root run must not take a user's file away); where
    // this user cannot give it away, the old file is rewritten in place instead.
    if (existing.exists() && !FileAccess::keepOwner(file.handle(), existing)) {
        file.cancelWriting();
        file.commit();
        return rewriteInPlace(target, bytes);
    }
    // commit() does not notice a buffered write that the disk refused part way, so the flush is
    // checked here; a cancelled commit removes the temporary file and leaves the old one in place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

QStringList SettingsFile::parseLines(QByteArrayView bytes)
{
    return SettingsLines::parse(bytes);
}

QByteArray SettingsFile::serialise(const QStringList &values)
{
    QByteArray bytes;
    for (const QString &value : values)
        bytes += value.toLocal8Bit() + "\r\n";
    return bytes;
}
