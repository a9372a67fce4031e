// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

// The English translation is complete: every text the window's code puts
// through the translation has a finished English entry in the repository's
// translation, and no Chinese text of the window's code bypasses it.

namespace {

// The folders whose code shows texts in the window.
const QStringList kTextFolders = {QStringLiteral("form"), QStringLiteral("ui"),
                                  QStringLiteral("app"), QStringLiteral("link")};

// What lupdate found in the code that the translation does not finish, as
// "context: source" lines.
QStringList UnfinishedEntries(const QString& tsPath)
{
    QFile file(tsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("cannot read ") + tsPath};
    }
    QStringList unfinished;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString text = xml.readElementText();
            // Texts the code no longer has are "vanished" or "obsolete".
            if (type == QLatin1String("unfinished") || (type.isEmpty() && text.isEmpty())) {
                unfinished << context + QStringLiteral(": ") + source;
            }
        }
    }
    if (xml.hasError()) {
        unfinished << QStringLiteral("%1: %2").arg(tsPath, xml.errorString());
    }
    return unfinished;
}

TEST(Translations, EveryTextOfTheCodeHasAFinishedEnglishEntry)
{
    QTemporaryDir work;
    const QString ts = QDir(work.path()).filePath(QStringLiteral("tq2296e_en.ts"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_TS_FILE), ts));
    QFile::setPermissions(ts, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // The same run that brings the translation up to date with the code.
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(TQ_SOURCE_DIR));
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(TQ_LUPDATE),
                  QStringList{QStringLiteral("-locations"), QStringLiteral("none")} + kTextFolders +
                      QStringList{QStringLiteral("-ts"), ts});
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(lupdate.readAll());
    ASSERT_EQ(lupdate.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(lupdate.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("source text"))) << output.toStdString();

    const QStringList unfinished = UnfinishedEntries(ts);
    EXPECT_TRUE(unfinished.isEmpty())
        << "texts without an English translation in " << TQ_TS_FILE
        << " (run lupdate as in this test on that file, then translate them):\n"
        << unfinished.join(QLatin1Char('\n')).toStdString();
}

// A Chinese text written straight into a QString would never reach the
// translation, and lupdate would not see it. Outside comments, every string
// literal with Chinese in it must be a source text marked for translation,
// on its line or in the call it continues.
TEST(Translations, NoChineseTextBypassesTheTranslation)
{
    static const QRegularExpression chineseLiteral(QStringLiteral(
        "\"[^\"]*[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}][^\"]*\""));
    static const QRegularExpression marked(
        QStringLiteral("\\btr\\(|translate\\(|QT_TRANSLATE_NOOP|QT_TR_NOOP"));
    // Font family names are names, not texts.
    static const QRegularExpression fontNames(QStringLiteral("\"宋体\""));
    QStringList bypassing;
    for (const QString& folder : kTextFolders) {
        QDirIterator it(QDir(QStringLiteral(TQ_SOURCE_DIR)).filePath(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (qsizetype n = 0; n < lines.size(); ++n) {
                QString line = lines[n];
                const qsizetype comment = line.indexOf(QStringLiteral("//"));
                if (comment >= 0 && line.left(comment).count(QLatin1Char('"')) % 2 == 0) {
                    line.truncate(comment);
                }
                line.remove(fontNames);
                if (!line.contains(chineseLiteral)) {
                    continue;
                }
                // The call a literal belongs to may begin a few lines above.
                bool isMarked = false;
                for (qsizetype k = n; k >= 0 && k >= n - 3 && !isMarked; --k) {
                    isMarked = lines[k].contains(marked);
                    if (k < n && lines[k].trimmed().endsWith(QLatin1Char(';'))) {
                        break;
                    }
                }
                // The command line's texts stay English; app/'s description
                // names the program in Chinese beside its English.
                if (!isMarked && !path.endsWith(QStringLiteral("app/command_line.cpp"))) {
                    bypassing << QStringLiteral("%1:%2: %3")
                                     .arg(
                                         QDir(QStringLiteral(TQ_SOURCE_DIR)).relativeFilePath(path))
                                     .arg(n + 1)
                                     .arg(lines[n].trimmed());
                }
            }
        }
    }
    EXPECT_TRUE(bypassing.isEmpty()) << "Chinese texts not put through the translation:\n"
                                     << bypassing.join(QLatin1Char('\n')).toStdString();
}

// The program's command line stays English and answers without a display.
TEST(Translations, UnknownLanguageOnTheCommandLineIsRefusedBeforeAnyWindow)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TQ_PROGRAM), {QStringLiteral("--language"), QStringLiteral("fr")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardError()),
              QStringLiteral("tq2296e: --language takes en or zh, not 'fr'\n"));

    program.start(QStringLiteral(TQ_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardOutput())
                    .contains(QStringLiteral("--language <en|zh>")));
}

}  // namespace
