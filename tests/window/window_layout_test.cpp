// SPDX-License-Identifier: GPL-3.0-or-later
#include <cctype>
#include <cmath>
#include <string>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QtTest/QTest>

#include "tests/support/layer_names.h"
#include "ui/slanted_line.h"
#include "window_fixture.h"

using namespace tq::ui;

namespace {

// The widget class each entry must have. IsKind tests for that class and Text reads the first
// content that class shows.
enum class Kind
{
    Frame,  // captioned frame
    Label,  // caption or counter
    Edit,   // single-line text field
    Lines,  // multi-line text field
    List,   // drop-down list with edit box
    Button,
    Picture,  // picture area holding other controls
    Image,    // link indicator image
};

enum class Align
{
    Left,
    Centre,
};

// Checked against the palette. Plain, Black and Red test the text role. LightGrey tests the filled
// background instead and leaves the text colour unchecked.
enum class Colour
{
    Plain,  // the window's own text colour
    Black,
    Red,
    LightGrey,  // a picture area's ground (224,224,224)
};

// One tooltip shared by all three link images in picLinkState.
constexpr const char16_t* kLinkTip = u"数据采集通讯状态指示";

// One control of frmMain: where it sits (twips, relative to the frame or
// panel that holds it), what it is and what it first shows.
struct Control
{
    // The object name of the holding widget. "frmMain" stands for the window itself, which the
    // test resolves separately.
    const char* parent;
    const char* name;  // nullptr: an unnamed caption, found by its text
    Kind kind;
    const char16_t* text;
    // Twips. Px divides by 15, so Frame5's width of 5835 becomes 389 pixels.
    int x, y, w, h;
    Align align = Align::Left;
    Colour colour = Colour::Plain;
    // An empty string means the control must have no tooltip, because the test always compares it.
    const char16_t* toolTip = u"";
};

// Used by googletest to name a failing parameter. An unnamed caption is shown by its text, for
// example "Frame5/" followed by that caption.
void PrintTo(const Control& c, std::ostream* os)
{
    *os << c.parent << "/" << (c.name ? c.name : QString::fromUtf16(c.text).toStdString());
}

// clang-format off
const Control kControls[] = {
    {"frmMain", "Frame5", Kind::Frame, u"串口设置", 0, 0, 5835, 660},
    {"Frame5", nullptr, Kind::Label, u"串口号", 120, 240, 615, 255},
    {"Frame5", "Combo1", Kind::List, u"COM4", 720, 240, 1095, 300},
    {"Frame5", nullptr, Kind::Label, u"波特率", 2040, 240, 615, 255},
    {"Frame5", "Combo2", Kind::List, u"19200", 2640, 240, 1095, 300},
    {"Frame5", "cmdCom", Kind::Button, u"保存设置", 4560, 220, 1095, 375},
    {"frmMain", "Frame10", Kind::Frame, u"MODBUS设置", 0, 720, 5775, 735},
    {"Frame10", nullptr, Kind::Label, u"设备地址", 120, 360, 855, 255},
    {"Frame10", "txtStationID", Kind::Edit, u"2", 840, 360, 495, 270, Align::Centre},
    {"Frame10", nullptr, Kind::Label, u"功 能 码", 1560, 360, 855, 255},
    {"Frame10", "txtFunID", Kind::Edit, u"3", 2280, 360, 495, 270, Align::Centre},
    {"Frame10", nullptr, Kind::Label, u"超始地址", 2880, 360, 855, 255},
    {"Frame10", "txtStartID", Kind::Edit, u"0", 3600, 360, 495, 270, Align::Centre},
    {"Frame10", nullptr, Kind::Label, u"数据长度", 4320, 360, 735, 255},
    {"Frame10", "txtDataLength", Kind::Edit, u"2", 5040, 360, 495, 270, Align::Centre},
    {"frmMain", "Frame2", Kind::Frame, u"观察窗", 0, 1800, 5895, 3495},
    {"Frame2", "PictureShow", Kind::Picture, u"", 120, 240, 5655, 3135, Align::Left, Colour::LightGrey},
    {"PictureShow", nullptr, Kind::Label, u"温度值", 120, 480, 1455, 495, Align::Left, Colour::Black},
    {"PictureShow", "txtValue(0)", Kind::Edit, u"0", 1680, 240, 2895, 915, Align::Centre, Colour::Black},
    {"PictureShow", nullptr, Kind::Label, u"℃", 4680, 720, 495, 495, Align::Left, Colour::Red},
    {"PictureShow", nullptr, Kind::Label, u"湿度值", 120, 1680, 1455, 495, Align::Left, Colour::Black},
    {"PictureShow", "txtValue(1)", Kind::Edit, u"0", 1680, 1440, 2895, 915, Align::Centre, Colour::Black},
    {"PictureShow", nullptr, Kind::Label, u"%", 4680, 1920, 495, 495, Align::Left, Colour::Red},
    {"frmMain", "Frame1", Kind::Frame, u"二次开发命令观察窗口", 0, 5400, 5895, 1935},
    {"Frame1", nullptr, Kind::Label, u"发送命令:", 120, 240, 855, 255},
    {"Frame1", "txtCommand", Kind::Edit, u"", 960, 240, 4575, 315},
    {"Frame1", "txtState", Kind::Lines, u"", 120, 600, 5415, 1095},
    {"frmMain", "Frame6", Kind::Frame, u"运行状态指示", 6000, 0, 3615, 615},
    {"Frame6", "picLinkState", Kind::Picture, u"", 120, 240, 900, 255},
    {"picLinkState", "imgNotConnected", Kind::Image, u"", 360, 0, 225, 240, Align::Left, Colour::Plain, kLinkTip},
    {"picLinkState", "ImgYellow", Kind::Image, u"", 360, 0, 240, 240, Align::Left, Colour::Plain, kLinkTip},
    {"picLinkState", "imgConnected", Kind::Image, u"", 360, 0, 240, 240, Align::Left, Colour::Plain, kLinkTip},
    {"Frame6", "lblErrCounter", Kind::Label, u"0", 1200, 240, 855, 255, Align::Centre, Colour::Plain, u"误码率"},
    {"Frame6", "lblCounter", Kind::Label, u"0", 2280, 240, 735, 255, Align::Centre, Colour::Plain, u"测试统计"},
    {"frmMain", "Frame11", Kind::Frame, u"数据查询操作", 6000, 720, 3615, 975},
    {"Frame11", nullptr, Kind::Label, u"定时时长(ms)", 120, 240, 1215, 255},
    {"Frame11", "txtTimerSet", Kind::Edit, u"1000", 1380, 180, 615, 270},
    {"Frame11", "comDoOnce", Kind::Button, u"单次", 240, 480, 795, 375},
    {"Frame11", "cmdOneM", Kind::Button, u"循环", 1320, 480, 795, 375},
    {"Frame11", "cmdStopOnce", Kind::Button, u"停止", 2400, 480, 615, 375},
    {"frmMain", "Frame7", Kind::Frame, u"水份校准参数", 6000, 1800, 3615, 2655},
    {"Frame7", nullptr, Kind::Label, u"温度校正值", 120, 360, 975, 255},
    {"Frame7", "txtsetValue(0)", Kind::Edit, u"-80", 1320, 360, 975, 270, Align::Centre},
    {"Frame7", "cmdSet(0)", Kind::Button, u"设置", 2400, 360, 975, 255},
    {"Frame7", nullptr, Kind::Label, u"值范围为：-500-500                                                即调整范围：-5度到+5度", 120, 720, 3015, 615, Align::Left, Colour::Red},
    {"Frame7", nullptr, Kind::Label, u"湿度校正值", 120, 1560, 1215, 255},
    {"Frame7", "txtsetValue(1)", Kind::Edit, u"200", 1320, 1560, 975, 270, Align::Centre},
    {"Frame7", "cmdSet(1)", Kind::Button, u"设置", 2400, 1560, 975, 255},
    {"Frame7", nullptr, Kind::Label, u"值范围为：-1000-1000                                                即调整范围：-10%RH到+10%RH", 120, 1920, 3015, 615, Align::Left, Colour::Red},
    {"frmMain", "Frame8", Kind::Frame, u"显示修正值", 6000, 4680, 3615, 1215},
    {"Frame8", nullptr, Kind::Label, u"温度误差校正值", 480, 360, 1455, 255},
    {"Frame8", "txtTAdj", Kind::Edit, u"0", 2040, 360, 735, 270, Align::Centre},
    {"Frame8", nullptr, Kind::Label, u"湿度误差校正值", 480, 720, 1455, 255},
    {"Frame8", "txtHAdj", Kind::Edit, u"0", 2040, 720, 735, 270, Align::Centre},
    {"frmMain", "Frame12", Kind::Frame, u"设备ID修改操作(子功能号0x0B )", 6000, 6000, 3615, 1335},
    {"Frame12", nullptr, Kind::Label, u"将地址       改为", 240, 480, 1575, 255},
    {"Frame12", "txtSetID(0)", Kind::Edit, u"1", 840, 480, 435, 270},
    {"Frame12", "txtSetID(1)", Kind::Edit, u"1", 1800, 480, 435, 270},
    {"Frame12", "cmdChangeID", Kind::Button, u"执行", 2280, 480, 855, 255},
    {"Frame12", nullptr, Kind::Label, u"地址值范围为：1-249", 240, 840, 1815, 255, Align::Left, Colour::Red},
    {"Frame12", "cmdReadAdd", Kind::Button, u"读地址", 2280, 840, 855, 255},
};
// clang-format on

int Px(int twips)
{
    // 15 twips per pixel, rounded to the nearest value. cmdCom's y of 220 gives 14.67, so it sits
    // at 15, while 255 divides exactly to 17.
    return static_cast<int>(std::lround(twips / 15.0));
}

// Casts without checking, so it relies on IsKind having passed first. A picture area has no text,
// and its empty result matches the table's u"".
QString Text(const QWidget* w, Kind kind)
{
    switch (kind) {
        case Kind::Frame:
            return qobject_cast<const QGroupBox*>(w)->title();
        case Kind::Label:
        case Kind::Image:
            return qobject_cast<const QLabel*>(w)->text();
        case Kind::Edit:
            return qobject_cast<const QLineEdit*>(w)->text();
        case Kind::Lines:
            return qobject_cast<const QPlainTextEdit*>(w)->toPlainText();
        case Kind::List:
            return qobject_cast<const QComboBox*>(w)->currentText();
        case Kind::Button:
            return qobject_cast<const QPushButton*>(w)->text();
        case Kind::Picture:
            return QString();
    }
    // Reached only by a value outside the enumerators.
    return QString();
}

// Stricter than a plain cast where two kinds share a class. An image is a label with a pixmap that
// is scaled to fit, which keeps a caption from passing. A list must be an editable combo box. A
// picture area must be exactly a QWidget or QFrame, so a subclass such as a group box or label is
// rejected.
bool IsKind(const QWidget* w, Kind kind)
{
    switch (kind) {
        case Kind::Frame:
            return qobject_cast<const QGroupBox*>(w) != nullptr;
        case Kind::Label:
            return qobject_cast<const QLabel*>(w) != nullptr;
        case Kind::Image: {
            const auto* label = qobject_cast<const QLabel*>(w);
            return label && !label->pixmap().isNull() && label->hasScaledContents();
        }
        case Kind::Edit:
            return qobject_cast<const QLineEdit*>(w) != nullptr;
        case Kind::Lines:
            return qobject_cast<const QPlainTextEdit*>(w) != nullptr;
        case Kind::List: {
            const auto* combo = qobject_cast<const QComboBox*>(w);
            return combo && combo->isEditable();
        }
        case Kind::Button:
            return qobject_cast<const QPushButton*>(w) != nullptr;
        case Kind::Picture:
            return w->metaObject() == &QWidget::staticMetaObject ||
                   w->metaObject() == &QFrame::staticMetaObject;
    }
    return false;
}

// Drops the vertical bits, so AlignLeft|AlignVCenter compares equal to AlignLeft. Only labels and
// line edits reach it; any other class would make the second cast null.
Qt::Alignment HorizontalAlignment(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return label->alignment() & Qt::AlignHorizontal_Mask;
    }
    return qobject_cast<const QLineEdit*>(w)->alignment() & Qt::AlignHorizontal_Mask;
}

// One instance per entry of kControls.
class ControlTest : public WindowTest, public ::testing::WithParamInterface<Control>
{
};

// A single test per control checks its parent, class, first text, geometry, tooltip, alignment and
// colour.
TEST_P(ControlTest, SitsInItsFrameWithItsLookAndFirstContent)
{
    const Control& c = GetParam();
    Create();
    // Controls keep their place and size however the border is dragged.
    window_->resize(900, 700);

    // findChild searches only below the window and never returns the window itself, so "frmMain"
    // has to be mapped by hand.
    QWidget* parent = QString::fromLatin1(c.parent) == QLatin1String("frmMain")
                          ? window_.get()
                          : Find(QString::fromLatin1(c.parent));
    ASSERT_NE(parent, nullptr) << c.parent;
    const QString text = QString::fromUtf16(c.text);

    QWidget* w = nullptr;
    if (c.name) {
        w = Find(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        // Geometry is relative to the parent, so the parent is checked too. A control placed in
        // the wrong frame at the same offsets would otherwise pass.
        EXPECT_EQ(w->parentWidget(), parent);
    } else {
        // Direct children only, so a caption with the same text deeper down, for example inside a
        // picture area, is not counted. The loop keeps going after a match so that a second
        // caption with the same text is reported.
        const auto labels = parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        for (QLabel* label : labels) {
            if (label->text() == text) {
                EXPECT_EQ(w, nullptr) << "two captions read " << text.toStdString();
                w = label;
            }
        }
        ASSERT_NE(w, nullptr) << "no caption reads " << text.toStdString();
    }

    // An assertion rather than an expectation, because Text and HorizontalAlignment cast without
    // checking.
    ASSERT_TRUE(IsKind(w, c.kind)) << w->metaObject()->className();
    EXPECT_EQ(Text(w, c.kind), text);
    // For example, Combo1 at 720,240 with size 1095x300 twips must sit at 48,16 with size 73x20
    // pixels inside Frame5.
    EXPECT_EQ(w->geometry(), QRect(Px(c.x), Px(c.y), Px(c.w), Px(c.h)));
    EXPECT_EQ(w->toolTip(), QString::fromUtf16(c.toolTip));

    // Only labels and single-line edits are checked, since HorizontalAlignment handles only those
    // two classes.
    if (c.kind == Kind::Label || c.kind == Kind::Edit) {
        EXPECT_EQ(HorizontalAlignment(w),
                  c.align == Align::Centre ? Qt::AlignHCenter : Qt::AlignLeft);
    }
    // A line edit draws its text in the Text role, and the other controls draw theirs in
    // WindowText.
    const QPalette::ColorRole role = c.kind == Kind::Edit ? QPalette::Text : QPalette::WindowText;
    const QColor shown = w->palette().color(role);
    switch (c.colour) {
        case Colour::Plain:
            // Compared with the window's own palette, so the test holds whatever the platform
            // style's colours are.
            EXPECT_EQ(shown, window_->palette().color(role));
            break;
        case Colour::Black:
            EXPECT_EQ(shown, QColor(0, 0, 0));
            break;
        case Colour::Red:
            EXPECT_EQ(shown, QColor(255, 0, 0));
            break;
        // A picture area's ground only shows if the widget fills its background, so
        // autoFillBackground is checked together with the Window colour.
        case Colour::LightGrey:
            EXPECT_TRUE(w->autoFillBackground());
            EXPECT_EQ(w->palette().color(QPalette::Window), QColor(224, 224, 224));
            break;
    }
}

// Test names must be made of letters, digits and underscores. The index keeps unnamed captions
// apart, and every other character becomes '_'. For example, entry 18 becomes
// "18_PictureShow_txtValue_0_".
INSTANTIATE_TEST_SUITE_P(Window, ControlTest, ::testing::ValuesIn(kControls), [](const auto& p) {
    std::string name = std::to_string(p.index) + "_" + p.param.parent;
    if (p.param.name) {
        name += std::string("_") + p.param.name;
    }
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

TEST_F(WindowTest, EveryFieldHasItsControl)
{
    Create();
    // Goes through every Field value from 0 to kFieldCount - 1 and requires a control carrying the
    // name that FieldName gives it.
    for (int i = 0; i < kFieldCount; ++i) {
        const QString name = FieldName(static_cast<Field>(i));
        EXPECT_NE(Find(name), nullptr) << name.toStdString();
    }
}

TEST_F(WindowTest, WindowCaptionSizeBorderAndPlace)
{
    Create();
    EXPECT_EQ(window_->objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("TQ2296E温湿度传感器工具软件 V14.11.13"));
    // The frame is 650x516 pixels. Together with the flags below, it can be minimised but not
    // maximised, yet no minimum or maximum size is set, so its border still resizes.
    EXPECT_EQ(window_->size(), QSize(650, 516));
    EXPECT_FALSE(window_->windowIcon().isNull());

    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window_->minimumSize(), QSize(0, 0));
    EXPECT_EQ(window_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    const QRect screen = window_->screen()->availableGeometry();
    // Centred on the available screen area. The tolerance of one pixel allows for halving an odd
    // difference.
    EXPECT_LE((window_->geometry().center() - screen.center()).manhattanLength(), 1);
}

struct FontAsked
{
    const char* parent;
    // The lookup tries this as an object name first and falls back to caption text.
    const char16_t* text;  // caption text, or the field's object name
    const char* family;
    int points;
    int weight;
};

TEST_F(WindowTest, ReadingsAndTheirCaptionsUseTheFontsAskedFor)
{
    const FontAsked fonts[] = {
        {"PictureShow", u"txtValue(0)", "宋体", 36, QFont::Normal},
        {"PictureShow", u"txtValue(1)", "宋体", 36, QFont::Normal},
        {"PictureShow", u"温度值", "Perpetua Titling MT", 18, 300},
        {"PictureShow", u"℃", "Perpetua Titling MT", 18, 300},
        {"PictureShow", u"湿度值", "Perpetua Titling MT", 18, 300},
        {"PictureShow", u"%", "Perpetua Titling MT", 18, 300},
    };
    Create();
    for (const FontAsked& f : fonts) {
        const QString key = QString::fromUtf16(f.text);
        QWidget* w = Find(key);
        if (!w) {
            // The fallback searches every label below the parent, not only direct children, and
            // keeps the last match.
            for (QLabel* label : Find(QString::fromLatin1(f.parent))->findChildren<QLabel*>()) {
                if (label->text() == key) {
                    w = label;
                }
            }
        }
        ASSERT_NE(w, nullptr) << key.toStdString();
        const QFont font = w->font();
        // Guards first(), which would be undefined on an empty list.
        ASSERT_FALSE(font.families().isEmpty());
        EXPECT_EQ(font.families().first(), QString::fromUtf8(f.family)) << key.toStdString();
        EXPECT_EQ(font.pointSize(), f.points) << key.toStdString();
        EXPECT_EQ(font.weight(), f.weight) << key.toStdString();
        // The captions lie on the display's ground.
        EXPECT_FALSE(w->autoFillBackground());
    }
}

TEST_F(WindowTest, CalibrationHintsWrapToTwoLines)
{
    Create();
    int hints = 0;
    for (QLabel* label : Find(QStringLiteral("Frame7"))->findChildren<QLabel*>()) {
        // The two calibration hints are the only captions in Frame7 containing a run of 48 blanks,
        // which is what pushes their second part onto a new line.
        if (!label->text().contains(QString(48, QLatin1Char(' ')))) {
            continue;
        }
        ++hints;
        EXPECT_TRUE(label->wordWrap());
        QTextLayout layout(label->text(), label->font());
        layout.beginLayout();
        int lines = 0;
        qreal height = 0;
        // Lays the text out at the label's contents width. Each createLine takes text until none
        // is left, so the count is the number of wrapped lines, and the summed height must fit in
        // the label (615 twips, 41 pixels).
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            ++lines;
            height += line.height();
        }
        layout.endLayout();
        EXPECT_EQ(lines, 2) << label->text().toStdString();
        EXPECT_LE(height, label->height());
    }
    EXPECT_EQ(hints, 2);
}

TEST_F(WindowTest, Line1SlantsBetweenTheCounters)
{
    Create();
    auto* line = qobject_cast<SlantedLine*>(Find(QStringLiteral("Line1")));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), Find(QStringLiteral("Frame6")));
    // From (2160,240) to (2040,480) in twips, which is (144,16) to (136,32) in pixels. The line
    // slants down to the left, and both ends must lie inside the widget's rectangle so the drawing
    // is not clipped.
    EXPECT_EQ(line->Ends(), QLine(Px(2160), Px(240), Px(2040), Px(480)));
    EXPECT_TRUE(line->geometry().contains(line->Ends().p1()));
    EXPECT_TRUE(line->geometry().contains(line->Ends().p2()));
}

TEST_F(WindowTest, ResponseDumpScrollsVertically)
{
    Create();
    auto* state = qobject_cast<QPlainTextEdit*>(Find(QStringLiteral("txtState")));
    ASSERT_NE(state, nullptr);
    // The dump always shows its vertical bar and never a horizontal one, so long lines wrap
    // instead of scrolling sideways.
    EXPECT_EQ(state->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(state->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// The focused control, naming a list rather than its edit box.
QString FocusedName()
{
    QWidget* w = QApplication::focusWidget();
    // An editable combo box gives focus to its inner line edit, which has no object name of its
    // own. That line edit is mapped to the combo box.
    if (w && qobject_cast<QComboBox*>(w->parentWidget())) {
        w = w->parentWidget();
    }
    return w ? w->objectName() : QString();
}

TEST_F(WindowTest, TabVisitsTheControlsInTheirOrder)
{
    // The expected cycle. The starting focus must already be txtFunID, because the first name
    // recorded is compared with order[0].
    const QStringList order = {
        "txtFunID",    "txtDataLength",  "txtStartID",  "txtStationID",   "cmdStopOnce",
        "cmdOneM",     "comDoOnce",      "txtTimerSet", "Combo2",         "cmdCom",
        "Combo1",      "txtCommand",     "txtState",    "txtValue(0)",    "cmdChangeID",
        "txtSetID(1)", "txtSetID(0)",    "cmdReadAdd",  "txtsetValue(0)", "cmdSet(0)",
        "cmdSet(1)",   "txtsetValue(1)", "txtHAdj",     "txtTAdj",        "txtValue(1)",
    };
    Create();
    window_->show();
    // Keyboard focus is only reported for the active window, so the test waits for activation and
    // not merely for exposure.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

    QStringList visited = {FocusedName()};
    for (qsizetype i = 0; i < order.size(); ++i) {
        // The key goes to whichever widget holds focus, so the chain is followed as a user
        // pressing Tab would follow it. Twenty-five presses give 26 names, ending back at the
        // first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << FocusedName();
    }
    // Once round, and back to the first.
    EXPECT_EQ(visited, order + QStringList{order.first()});
}

}  // namespace
