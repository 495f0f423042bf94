#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>

class TextBox;

// The nine box texts kept in "settings.ini" beside the executable, one per line, each ended by
// CR LF, in the locale's encoding (UTF-8 on Debian). Nothing in it is validated.
class SettingsFile
{
public:
    static constexpr int kLineCount = 9;
    // In file order: server, port, cell width, cell height, red, green, blue, serial port, speed.
    using Boxes = std::array<TextBox *, kLineCount>;

    // The folder is the executable's unless another is given (tests use a temporary one).
    explicit SettingsFile(const Boxes &boxes, const QString &folder = QString());

    QString path() const;

    // Assigns line k to box k, one line at a time, so that a colour box's change handler sees
    // the lines before it already assigned. A missing or short file leaves the rest as they are.
    void LoadSettings();

    // Writes the nine texts through a temporary file renamed over the old one, so a failure part
    // way (a full disk) keeps the previous file whole. A read-only file, or a folder without
    // write rights, is left as it is.
    void SaveSettings();

    // At most nine lines: a line ends at CR, an LF right after a CR belongs to the line end, a lone
    // LF belongs to the value, and a last line without a terminator counts.
    static QStringList parseLines(QByteArrayView bytes);
    // Each value followed by CR LF.
    static QByteArray serialise(const QStringList &values);

private:
    Boxes boxes;
    QString folder;
};
