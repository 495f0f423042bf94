/*
 * Runs the demo server program with --check over small movie files and compares its report and
 * exit status. Each row gives the contents of the files, the line expected for each and the
 * status. The files are written to a temporary folder under the names 0, 1, 2 and so on, which is
 * how the lines refer to them.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestMovieCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void program_data();
    void program();
};

// The program's --check over files written here: one line each, status 1 when one is refused.
void TestMovieCheck::program_data()
{
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");

    // The second frame has a duration of 0 and is to be skipped, which leaves 100 + 50 = 150 ms in
    // two frames.
    const QByteArray text("# 3x2\n@100\n101\n010\n@0\n111\n000\n@50\n111\n000\n");
    // A row needs 2 pixels * 3 channels * 2 hex digits = 12 digits. The second frame has 6 and is
    // skipped, so 40 + 2000 = 2040 ms remain.
    const QByteArray xml("<?xml version=\"1.0\"?>\n<blm width=\"2\" height=\"1\" bits=\"8\" "
                         "channels=\"3\"><frame duration=\"40\"><row>ff00000000ff</row></frame>"
                         "<frame duration=\"1960\"><row>ff0000</row></frame>"
                         "<frame duration=\"2000\"><row>ff00000000ff</row></frame></blm>\n");
    // Status 0 although a frame was skipped: a file counts as refused only when no movie comes out
    // of it.
    QTest::newRow("good files") << QList<QByteArray>{xml, "# 1x1\n@10\n1\n"}
                                << QStringList{"0: XML movie, 2x1, 8 bits, 3 channels, 2 frames, "
                                               "2.040 s; frame 2 skipped: row 1 has 6 digits, "
                                               "wants 12",
                                       "1: text movie, 1x1, 1 bits, 1 channel, 1 frames, 0.010 s"}
                                << 0;
    QTest::newRow("one refused")
        << QList<QByteArray>{text, "junk", "# no size\n@10\n1\n"}
        << QStringList{"0: text movie, 3x2, 1 bits, 1 channel, 2 frames, 0.150 s; frame 2 "
                       "skipped: duration '0' is not a positive whole number of milliseconds",
               "1: neither an XML movie nor a text movie",
               "2: no size: wants WxH in the first comment, or width = and height = comments"}
        << 1;
    // The file ends inside its second frame; the complete first one is kept and the status stays
    // 0.
    QTest::newRow("cut short")
        << QList<QByteArray>{"<blm width=\"1\" height=\"1\"><frame duration=\"5\"><row>1</row>"
                             "</frame><frame duration=\"5\"><row>"}
        << QStringList{"0: XML movie, 1x1, 1 bits, 1 channel, 1 frames, 0.005 s; ends before its "
                       "closing tags; the 1 frames before the cut are kept"}
        << 0;
}

void TestMovieCheck::program()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("--check")};
    for (qsizetype i = 0; i < files.size(); ++i) {
        // The file object ends with each round of the loop, which closes it and writes its
        // contents out before the program starts.
        QFile file(dir.filePath(QString::number(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(files[i]);
        arguments.append(QString::number(i));
    }
    QProcess check;
    // Lets the arguments be bare numbers, so the expected lines need no temporary path.
    check.setWorkingDirectory(dir.path());
    check.start(QStringLiteral(VEXILO_DEMO_SERVER), arguments);
    QVERIFY(check.waitForFinished(10000));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    // The line feed at the end would otherwise give an empty last entry.
    QCOMPARE(
        QString::fromUtf8(check.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), lines);
    QCOMPARE(check.exitCode(), status);
    // A check sends nothing and opens no socket: it says nothing of listening.
    QCOMPARE(check.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(TestMovieCheck)
#include "tst_moviecheck.moc"
