#include "panel/settingsfile.h"

#include "platform/textbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

SettingsFile::SettingsFile(const Boxes &boxes, const QString &folder)
    : boxes(boxes)
    , folder(folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder)
{ }

QString SettingsFile::path() const
{
    return QDir(folder).filePath(QStringLiteral("settings.ini"));
}

void SettingsFile::LoadSettings()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A read that fails part way gives what came before it, so the boxes it reached keep their new
    // texts and the others their defaults.
    const QStringList lines = parseLines(file.readAll());
    file.close();
    for (qsizetype k = 0; k < lines.size(); ++k)
        boxes[k]->setText(lines[k]);
}

void SettingsFile::SaveSettings()
{
    const QString target = path();
    const QFileInfo existing(target);
    // The rename below would replace even a read-only file; such a file is meant to stay, also for
    // a user (root) whom the system lets write it anyway.
    if (existing.exists()
        && (!existing.isFile() || !existing.isWritable()
            || !existing.permissions().testFlag(QFileDevice::WriteOwner)))
        return;

    QStringList values;
    for (const TextBox *box : boxes)
        values.append(box->text());

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = serialise(values);
    // commit() does not notice a buffered write that the disk refused part way, so the flush is
    // checked here; a cancelled commit removes the temporary file and leaves the old one in place.
    if (file.write(bytes) != bytes.size() || !file.flush())
        file.cancelWriting();
    file.commit();
}

QStringList SettingsFile::parseLines(QByteArrayView bytes)
{
    QStringList lines;
    qsizetype pos = 0;
    while (lines.size() < kLineCount && pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\r', pos);
        if (end < 0)
            end = bytes.size();
        lines.append(QString::fromLocal8Bit(bytes.sliced(pos, end - pos)));
        pos = end + 1;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return lines;
}

QByteArray SettingsFile::serialise(const QStringList &values)
{
    QByteArray bytes;
    for (const QString &value : values)
        bytes += value.toLocal8Bit() + "\r\n";
    return bytes;
}
