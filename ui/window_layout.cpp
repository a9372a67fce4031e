// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_layout.h"

#include <cmath>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/caption_frame.h"
#include "ui/counter_label.h"
#include "ui/indicator_images.h"
#include "ui/list_combo.h"
#include "ui/slanted_line.h"
#include "ui/window_fonts.h"

namespace tq::ui {

using namespace tq::form;  // the panel's names are this file's vocabulary

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlackColour(0, 0, 0);
// The light grey painted behind the reading display (PictureShow); the captions placed on it set
// no ground of their own, so it shows through behind their text.
const QColor kPictureGround(224, 224, 224);

// Blanks between the two parts of a calibration hint; they make the label
// wrap, so that the hint shows as two lines.
constexpr int kHintBlanks = 48;

// Converts each of the four twips values on its own, so each is rounded separately and a right
// edge (x + w) can land a pixel away from where converting the sum would put it.
QRect Twips(int x, int y, int w, int h)
{
    return QRect(TwipsToPixels(x), TwipsToPixels(y), TwipsToPixels(w), TwipsToPixels(h));
}

QPoint TwipsPoint(int x, int y)
{
    return QPoint(TwipsToPixels(x), TwipsToPixels(y));
}

// Copies the widget's current palette and changes one role only, so the widget keeps every other
// colour it already has.
void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// The window's texts are source texts of the context "MainWindow", shown in
// the language in use; each is remembered with its control, so that a change
// of language sets them all again.
constexpr char kContext[] = "MainWindow";

// Looks up `source` in the "MainWindow" context; where no translation is installed for it, Qt
// gives back the source text itself.
QString Tr(const char* source)
{
    return QCoreApplication::translate(kContext, source);
}

// The two parts are translated apart and joined by 48 untranslated blanks; with word wrap on, the
// label breaks inside that run. For example, "值范围为：-500-500" then 48 blanks then "即调整范围：-5度到+5度"
// shows as two lines in a 3015-twip label.
QString HintText(const char* range, const char* meaning)
{
    return Tr(range) + QString(kHintBlanks, QLatin1Char(' ')) + Tr(meaning);
}

// Keeps only pointers to the source strings, so `source` and `second` must outlive `w.texts`; here
// they are always string literals marked by QT_TRANSLATE_NOOP. `second` stays null except for
// hints.
void Remember(WindowWidgets& w, QWidget* widget, WindowText::Kind kind, const char* source,
              const char* second = nullptr)
{
    w.texts.push_back(WindowText{widget, kind, source, second});
}

// A frame's children are placed relative to its top-left corner; its caption
// sits on its top border.
QGroupBox* Frame(WindowWidgets& w, QWidget* parent, const char* name, const char* caption,
                 QRect place)
{
    auto* frame = new CaptionFrame(Tr(caption), parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setGeometry(place);
    Remember(w, frame, WindowText::Title, caption);
    return frame;
}

// Remembered as plain text, so a change of language replaces the text and leaves the label's
// colour and geometry as they are.
QLabel* Caption(WindowWidgets& w, QWidget* parent, const char* text, QRect place)
{
    auto* label = new QLabel(Tr(text), parent);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Remember(w, label, WindowText::Text, text);
    return label;
}

// The colour goes into the label's palette, not its text, so RetranslateWindowLayout can set the
// text again without losing the red.
QLabel* RedCaption(WindowWidgets& w, QWidget* parent, const char* text, QRect place)
{
    QLabel* label = Caption(w, parent, text, place);
    SetColour(label, QPalette::WindowText, kRed);
    return label;
}

// Remembered as a Hint with both parts, so a change of language rebuilds the whole two-line text
// through HintText, blanks included, and not just one part.
QLabel* CalibrationHint(WindowWidgets& w, QWidget* parent, const char* range, const char* meaning,
                        QRect place)
{
    auto* hint = new QLabel(HintText(range, meaning), parent);
    hint->setGeometry(place);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetColour(hint, QPalette::WindowText, kRed);
    hint->setWordWrap(true);
    Remember(w, hint, WindowText::Hint, range, meaning);
    return hint;
}

// One of the four captions on the reading display: a light serif on the
// display's own ground.
QLabel* PictureCaption(WindowWidgets& w, QWidget* parent, const char* text, const QColor& colour,
                       QRect place)
{
    QLabel* label = Caption(w, parent, text, place);
    label->setFont(PictureCaptionFont());
    SetColour(label, QPalette::WindowText, colour);
    return label;
}

// Starts from the field's InitialText and is filed under its Field in `w.fields`. Its text is not
// remembered, so a change of language leaves what the user typed alone. Vertical centring is
// always added to the alignment asked for.
QLineEdit* Edit(WindowWidgets& w, QWidget* parent, Field field, QRect place,
                Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* edit = new QLineEdit(InitialText(field), parent);
    edit->setObjectName(FieldName(field));
    edit->setGeometry(place);
    edit->setAlignment(alignment | Qt::AlignVCenter);
    w.fields[static_cast<std::size_t>(field)] = edit;
    return edit;
}

QLineEdit* CentredEdit(WindowWidgets& w, QWidget* parent, Field field, QRect place)
{
    return Edit(w, parent, field, place, Qt::AlignHCenter);
}

// The 36-point reading font and black text are set on the edit itself and override the window font
// it would otherwise inherit.
QLineEdit* ReadingEdit(WindowWidgets& w, QWidget* parent, Field field, QRect place)
{
    QLineEdit* edit = CentredEdit(w, parent, field, place);
    edit->setFont(ReadingFont());
    SetColour(edit, QPalette::Text, kBlackColour);
    return edit;
}

// Only the tool tip is remembered for retranslation; the label's text is the count, which starts
// from the field's InitialText.
CounterLabel* Counter(WindowWidgets& w, QWidget* parent, Field field, const char* toolTip,
                      QRect place)
{
    auto* label = new CounterLabel(InitialText(field), parent);
    label->setObjectName(FieldName(field));
    label->setGeometry(place);
    // A counter changes at every reply. A label whose size may follow its
    // text asks its parent to lay out again on each change; one of fixed size
    // only repaints, over its own background (see CounterLabel).
    label->setFixedSize(place.size());
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setToolTip(Tr(toolTip));
    Remember(w, label, WindowText::ToolTip, toolTip);
    w.fields[static_cast<std::size_t>(field)] = label;
    return label;
}

// The list is filled in index order from InitialListEntry, 0 to InitialListCount − 1.
ListCombo* ListField(WindowWidgets& w, QWidget* parent, Field field, List list, QRect place)
{
    auto* combo = new ListCombo(parent);
    combo->setObjectName(FieldName(field));
    combo->setGeometry(place);
    for (int k = 0; k < InitialListCount(list); ++k) {
        combo->addItem(InitialListEntry(list, k));
    }
    // Filling the list selects its first entry; the window starts with none
    // selected and the usual value in the edit box.
    combo->setCurrentIndex(-1);
    combo->setEditText(InitialText(field));
    w.fields[static_cast<std::size_t>(field)] = combo;
    return combo;
}

// Unlike Frame, takes the object name as a QString, so names such as "cmdSet(0)" pass unchanged.
QPushButton* Button(WindowWidgets& w, QWidget* parent, const QString& name, const char* caption,
                    QRect place)
{
    auto* button = new QPushButton(Tr(caption), parent);
    button->setObjectName(name);
    button->setGeometry(place);
    Remember(w, button, WindowText::Text, caption);
    return button;
}

// The pixmap is scaled to the label's rectangle. All three indicator images share one place, and
// each later one covers the earlier. Each image is filed under its state, so the window can raise
// the one matching the link.
QLabel* IndicatorImageLabel(WindowWidgets& w, QWidget* area, Indicator state, const char* name,
                            QRect place)
{
    auto* image = new QLabel(area);
    image->setObjectName(QString::fromLatin1(name));
    image->setGeometry(place);
    image->setPixmap(QPixmap::fromImage(IndicatorImage(state)));
    image->setScaledContents(true);
    // QT_TRANSLATE_NOOP only marks the string for extraction and yields it unchanged; the
    // translation happens in Tr, and again on each retranslation.
    const char* const toolTip = QT_TRANSLATE_NOOP("MainWindow", "数据采集通讯状态指示");
    image->setToolTip(Tr(toolTip));
    Remember(w, image, WindowText::ToolTip, toolTip);
    w.indicators[static_cast<std::size_t>(state)] = image;
    return image;
}

// Each Build function places a frame in twips relative to the window. Its children are placed in
// twips relative to that frame, as with the combo at (720, 240) inside Frame5.
void BuildSerialSettings(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame5", QT_TRANSLATE_NOOP("MainWindow", "串口设置"),
                         Twips(0, 0, 5835, 660));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "串口号"), Twips(120, 240, 615, 255));
    w.combo1 = ListField(w, f, Field::Combo1, List::Combo1, Twips(720, 240, 1095, 300));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "波特率"), Twips(2040, 240, 615, 255));
    w.combo2 = ListField(w, f, Field::Combo2, List::Combo2, Twips(2640, 240, 1095, 300));
    w.cmdCom = Button(w, f, QStringLiteral("cmdCom"), QT_TRANSLATE_NOOP("MainWindow", "保存设置"),
                      Twips(4560, 220, 1095, 375));
}

void BuildModbusSettings(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame10", QT_TRANSLATE_NOOP("MainWindow", "MODBUS设置"),
                         Twips(0, 720, 5775, 735));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "设备地址"), Twips(120, 360, 855, 255));
    CentredEdit(w, f, Field::txtStationID, Twips(840, 360, 495, 270));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "功 能 码"), Twips(1560, 360, 855, 255));
    CentredEdit(w, f, Field::txtFunID, Twips(2280, 360, 495, 270));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "超始地址"), Twips(2880, 360, 855, 255));
    CentredEdit(w, f, Field::txtStartID, Twips(3600, 360, 495, 270));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "数据长度"), Twips(4320, 360, 735, 255));
    CentredEdit(w, f, Field::txtDataLength, Twips(5040, 360, 495, 270));
}

void BuildReadingDisplay(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame2", QT_TRANSLATE_NOOP("MainWindow", "观察窗"),
                         Twips(0, 1800, 5895, 3495));
    // The sunken panel fills its own background, so the grey set in its palette is painted behind
    // the captions and the two reading fields.
    auto* show = new QFrame(f);
    show->setObjectName(QStringLiteral("PictureShow"));
    show->setGeometry(Twips(120, 240, 5655, 3135));
    show->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    show->setAutoFillBackground(true);
    SetColour(show, QPalette::Window, kPictureGround);

    PictureCaption(w, show, QT_TRANSLATE_NOOP("MainWindow", "温度值"), kBlackColour,
                   Twips(120, 480, 1455, 495));
    // txtValue0 and txtValue1 are children of the panel, not of the frame, so their twips are
    // measured from the panel's corner.
    ReadingEdit(w, show, Field::txtValue0, Twips(1680, 240, 2895, 915));
    PictureCaption(w, show, QT_TRANSLATE_NOOP("MainWindow", "℃"), kRed, Twips(4680, 720, 495, 495));
    PictureCaption(w, show, QT_TRANSLATE_NOOP("MainWindow", "湿度值"), kBlackColour,
                   Twips(120, 1680, 1455, 495));
    ReadingEdit(w, show, Field::txtValue1, Twips(1680, 1440, 2895, 915));
    PictureCaption(w, show, QT_TRANSLATE_NOOP("MainWindow", "%"), kRed,
                   Twips(4680, 1920, 495, 495));
}

void BuildFrameWindow(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f =
        Frame(w, &window, "Frame1", QT_TRANSLATE_NOOP("MainWindow", "二次开发命令观察窗口"),
              Twips(0, 5400, 5895, 1935));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "发送命令:"), Twips(120, 240, 855, 255));
    Edit(w, f, Field::txtCommand, Twips(960, 240, 4575, 315));
    auto* state = new QPlainTextEdit(f);
    state->setObjectName(FieldName(Field::txtState));
    state->setGeometry(Twips(120, 600, 5415, 1095));
    // The vertical bar is always shown and the horizontal never, so long lines in txtState wrap
    // and the field's width does not change as text comes in.
    state->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    state->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the field, as in every other text field of the window.
    state->setTabChangesFocus(true);
    w.fields[static_cast<std::size_t>(Field::txtState)] = state;
}

void BuildStatus(WindowWidgets& w, QWidget& window)
{
    // The indicator area is a bare QWidget of 900×255 twips, and the three images sit at 360 twips
    // inside it.
    QGroupBox* f = Frame(w, &window, "Frame6", QT_TRANSLATE_NOOP("MainWindow", "运行状态指示"),
                         Twips(6000, 0, 3615, 615));
    auto* area = new QWidget(f);
    area->setObjectName(QStringLiteral("picLinkState"));
    area->setGeometry(Twips(120, 240, 900, 255));
    // Stacked in this order, so that the red image starts in front: the link
    // is not connected before the first request.
    IndicatorImageLabel(w, area, Indicator::Connected, "imgConnected", Twips(360, 0, 240, 240));
    IndicatorImageLabel(w, area, Indicator::Busy, "ImgYellow", Twips(360, 0, 240, 240));
    IndicatorImageLabel(w, area, Indicator::NotConnected, "imgNotConnected",
                        Twips(360, 0, 225, 240));

    CounterLabel* errors =
        Counter(w, f, Field::lblErrCounter, QT_TRANSLATE_NOOP("MainWindow", "误码率"),
                Twips(1200, 240, 855, 255));
    auto* line = new SlantedLine(TwipsPoint(2160, 240), TwipsPoint(2040, 480), f);
    line->setObjectName(QStringLiteral("Line1"));
    // The line's rectangle takes the counter's last column: a new count
    // leaves that column to the line, which is then not painted again.
    errors->KeepClearOf(*line);
    Counter(w, f, Field::lblCounter, QT_TRANSLATE_NOOP("MainWindow", "测试统计"),
            Twips(2280, 240, 735, 255));
}

void BuildQueryButtons(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame11", QT_TRANSLATE_NOOP("MainWindow", "数据查询操作"),
                         Twips(6000, 720, 3615, 975));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "定时时长(ms)"), Twips(120, 240, 1215, 255));
    Edit(w, f, Field::txtTimerSet, Twips(1380, 180, 615, 270));
    w.comDoOnce = Button(w, f, QStringLiteral("comDoOnce"), QT_TRANSLATE_NOOP("MainWindow", "单次"),
                         Twips(240, 480, 795, 375));
    w.cmdOneM = Button(w, f, QStringLiteral("cmdOneM"), QT_TRANSLATE_NOOP("MainWindow", "循环"),
                       Twips(1320, 480, 795, 375));
    w.cmdStopOnce = Button(w, f, QStringLiteral("cmdStopOnce"),
                           QT_TRANSLATE_NOOP("MainWindow", "停止"), Twips(2400, 480, 615, 375));
}

// Each setting pairs an edit with its own cmdSet button, index 0 for temperature and 1 for
// humidity, matching txtsetValue0 and txtsetValue1.
void BuildCalibration(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame7", QT_TRANSLATE_NOOP("MainWindow", "水份校准参数"),
                         Twips(6000, 1800, 3615, 2655));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "温度校正值"), Twips(120, 360, 975, 255));
    CentredEdit(w, f, Field::txtsetValue0, Twips(1320, 360, 975, 270));
    w.cmdSet[0] = Button(w, f, QStringLiteral("cmdSet(0)"), QT_TRANSLATE_NOOP("MainWindow", "设置"),
                         Twips(2400, 360, 975, 255));
    CalibrationHint(w, f, QT_TRANSLATE_NOOP("MainWindow", "值范围为：-500-500"),
                    QT_TRANSLATE_NOOP("MainWindow", "即调整范围：-5度到+5度"),
                    Twips(120, 720, 3015, 615));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "湿度校正值"), Twips(120, 1560, 1215, 255));
    CentredEdit(w, f, Field::txtsetValue1, Twips(1320, 1560, 975, 270));
    w.cmdSet[1] = Button(w, f, QStringLiteral("cmdSet(1)"), QT_TRANSLATE_NOOP("MainWindow", "设置"),
                         Twips(2400, 1560, 975, 255));
    CalibrationHint(w, f, QT_TRANSLATE_NOOP("MainWindow", "值范围为：-1000-1000"),
                    QT_TRANSLATE_NOOP("MainWindow", "即调整范围：-10%RH到+10%RH"),
                    Twips(120, 1920, 3015, 615));
}

void BuildDisplayCorrections(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame8", QT_TRANSLATE_NOOP("MainWindow", "显示修正值"),
                         Twips(6000, 4680, 3615, 1215));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "温度误差校正值"), Twips(480, 360, 1455, 255));
    CentredEdit(w, f, Field::txtTAdj, Twips(2040, 360, 735, 270));
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "湿度误差校正值"), Twips(480, 720, 1455, 255));
    CentredEdit(w, f, Field::txtHAdj, Twips(2040, 720, 735, 270));
}

void BuildAddressChange(WindowWidgets& w, QWidget& window)
{
    QGroupBox* f = Frame(w, &window, "Frame12",
                         QT_TRANSLATE_NOOP("MainWindow", "设备ID修改操作(子功能号0x0B )"),
                         Twips(6000, 6000, 3615, 1335));
    // The current address field lies over the gap in the caption, so the
    // caption comes first and the field is stacked above it.
    Caption(w, f, QT_TRANSLATE_NOOP("MainWindow", "将地址       改为"), Twips(240, 480, 1575, 255));
    Edit(w, f, Field::txtSetID0, Twips(840, 480, 435, 270));
    Edit(w, f, Field::txtSetID1, Twips(1800, 480, 435, 270));
    w.cmdChangeID = Button(w, f, QStringLiteral("cmdChangeID"),
                           QT_TRANSLATE_NOOP("MainWindow", "执行"), Twips(2280, 480, 855, 255));
    RedCaption(w, f, QT_TRANSLATE_NOOP("MainWindow", "地址值范围为：1-249"),
               Twips(240, 840, 1815, 255));
    w.cmdReadAdd = Button(w, f, QStringLiteral("cmdReadAdd"),
                          QT_TRANSLATE_NOOP("MainWindow", "读地址"), Twips(2280, 840, 855, 255));
}

// Reads whatever the builder functions stored for `f`, so it gives the built widget only after
// BuildWindowLayout has run that field's builder.
QWidget* FieldWidget(const WindowWidgets& w, Field f)
{
    return w.fields[static_cast<std::size_t>(f)];
}

// Chains the 25 widgets pairwise (24 calls), so Tab moves from each entry to the next, starting
// from txtFunID. It must run after every builder, since it reads their stored pointers.
void SetTabOrder(const WindowWidgets& w)
{
    QWidget* const order[] = {
        FieldWidget(w, Field::txtFunID),
        FieldWidget(w, Field::txtDataLength),
        FieldWidget(w, Field::txtStartID),
        FieldWidget(w, Field::txtStationID),
        w.cmdStopOnce,
        w.cmdOneM,
        w.comDoOnce,
        FieldWidget(w, Field::txtTimerSet),
        w.combo2,
        w.cmdCom,
        w.combo1,
        FieldWidget(w, Field::txtCommand),
        FieldWidget(w, Field::txtState),
        FieldWidget(w, Field::txtValue0),
        w.cmdChangeID,
        FieldWidget(w, Field::txtSetID1),
        FieldWidget(w, Field::txtSetID0),
        w.cmdReadAdd,
        FieldWidget(w, Field::txtsetValue0),
        w.cmdSet[0],
        w.cmdSet[1],
        FieldWidget(w, Field::txtsetValue1),
        FieldWidget(w, Field::txtHAdj),
        FieldWidget(w, Field::txtTAdj),
        FieldWidget(w, Field::txtValue1),
    };
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

}  // namespace

// Divides in floating point and rounds to the nearest pixel, with exact halves going away from
// zero; the result is then narrowed back to int.
int TwipsToPixels(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

// Goes over each remembered text in the order it was built. A widget whose class does not match
// its kind (for example a Title on something that is not a QGroupBox) is passed over and not
// changed. Only tool tips apply to any widget.
void RetranslateWindowLayout(const WindowWidgets& w)
{
    for (const WindowText& t : w.texts) {
        switch (t.kind) {
            case WindowText::Text:
                if (auto* label = qobject_cast<QLabel*>(t.widget)) {
                    label->setText(Tr(t.source));
                } else if (auto* button = qobject_cast<QAbstractButton*>(t.widget)) {
                    button->setText(Tr(t.source));
                }
                break;
            case WindowText::Title:
                if (auto* frame = qobject_cast<QGroupBox*>(t.widget)) {
                    frame->setTitle(Tr(t.source));
                }
                break;
            case WindowText::ToolTip:
                t.widget->setToolTip(Tr(t.source));
                break;
            case WindowText::Hint:
                if (auto* label = qobject_cast<QLabel*>(t.widget)) {
                    label->setText(HintText(t.source, t.second));
                }
                break;
        }
    }
}

// Sets the window font first and then builds the groups in a fixed order, with the tab order last
// because it needs every stored pointer. Every widget is created with a parent under `window`,
// which owns it; the returned WindowWidgets only points at them.
WindowWidgets BuildWindowLayout(QWidget& window)
{
    // WindowFont starts from the window's current font and changes only its families and point
    // size.
    window.setFont(WindowFont(window.font()));
    WindowWidgets w;
    BuildSerialSettings(w, window);
    BuildModbusSettings(w, window);
    BuildReadingDisplay(w, window);
    BuildFrameWindow(w, window);
    BuildStatus(w, window);
    BuildQueryButtons(w, window);
    BuildCalibration(w, window);
    BuildDisplayCorrections(w, window);
    BuildAddressChange(w, window);
    SetTabOrder(w);
    return w;
}

}  // namespace tq::ui
