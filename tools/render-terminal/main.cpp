// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include <QCommandLineParser>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

// Draws a text file as a terminal window shows it: a fixed-width font on a
// dark background, lines starting with "$ " (the commands typed) in a colour
// of their own, "#" lines (headings the capture script puts between its
// parts) dimmed. The text is what the programs printed; only the drawing is
// this program's.
int main(int argc, char** argv)
{
    // This is set before QGuiApplication is built, because the platform is chosen then. A platform
    // the caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws a terminal session as a PNG."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("text"), QStringLiteral("The captured text."));
    parser.addPositionalArgument(QStringLiteral("png"), QStringLiteral("The picture to write."));
    const QCommandLineOption columns(QStringLiteral("columns"),
                                     QStringLiteral("Width in characters (default 100)."),
                                     QStringLiteral("n"), QStringLiteral("100"));
    parser.addOption(columns);
    parser.process(app);
    // showHelp prints the help and exits with status 2, so nothing below runs without exactly a
    // text and a png.
    if (parser.positionalArguments().size() != 2) {
        parser.showHelp(2);
    }
    QFile in(parser.positionalArguments().at(0));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tq2296e-render-terminal: cannot read %s\n",
                     qPrintable(in.fileName()));
        return 1;
    }
    // toInt gives 0 for a value that is not a number. That value, like any width under 20, becomes
    // 20.
    const int width = std::max(20, parser.value(columns).toInt());
    // Long lines are folded at the width, as a terminal does.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        QString rest = line;
        // A do-while keeps an empty line as one empty line. With width 100, a 250-character line
        // folds into 100, 100 and 50.
        do {
            lines << rest.left(width);
            rest = rest.mid(width);
        } while (!rest.isEmpty());
    }
    // Empty lines at the end are dropped, such as the one that split leaves after a final newline.
    // The picture then ends at the last text.
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // These two families are preferred over the system's fixed-width family.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono")});
    font.setPixelSize(14);
    const QFontMetrics fm(font);
    const int margin = 14;
    const int bar = 26;
    // In a fixed-width font every character advances as far as 'M' does, so a folded line of width
    // characters fits between the margins.
    const int w = margin * 2 + fm.horizontalAdvance(QString(width, QLatin1Char('M')));
    // The height is the title bar, a margin above and below, and one line spacing per line. No
    // lines at all give 26 + 28 = 54 pixels.
    const int h = bar + margin * 2 + fm.lineSpacing() * static_cast<int>(lines.size());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0x1e, 0x1e, 0x1e));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, w, bar, QColor(0x33, 0x33, 0x33));
    const QColor dots[] = {QColor(0xff, 0x5f, 0x56), QColor(0xff, 0xbd, 0x2e),
                           QColor(0x27, 0xc9, 0x3f)};
    // Three dots of radius 6, 20 pixels apart, are centred on the bar's middle row.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(margin + i * 20, bar / 2), 6, 6);
    }
    p.setFont(font);
    // drawText takes a baseline, so the first line sits one ascent below the top margin.
    int y = bar + margin + fm.ascent();
    for (const QString& line : lines) {
        QColor colour(0xd4, 0xd4, 0xd4);
        // The first match wins. A "$ " line that contains " is down" keeps the command colour.
        if (line.startsWith(QLatin1String("$ "))) {
            colour = QColor(0x8a, 0xe2, 0x34);
        } else if (line.startsWith(QLatin1Char('#'))) {
            colour = QColor(0x80, 0x80, 0x80);
        } else if (line.contains(QLatin1String(" is down"))) {
            colour = QColor(0xf0, 0x80, 0x60);
        }
        p.setPen(colour);
        p.drawText(margin, y, line);
        y += fm.lineSpacing();
    }
    p.end();
    if (!image.save(parser.positionalArguments().at(1))) {
        std::fprintf(stderr, "tq2296e-render-terminal: cannot write %s\n",
                     qPrintable(parser.positionalArguments().at(1)));
        return 1;
    }
    return 0;
}
