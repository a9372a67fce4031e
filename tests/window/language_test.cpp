// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include "link/language_file.h"
#include "tests/support/qt_printers.h"
#include "tests/support/wire_frames.h"
#include "ui/history_window.h"
#include "ui/language.h"
#include "window_fixture.h"

// The window in both its languages: what a change of language at run time
// shows at once, in the controls and in every handler's message box, and how
// the choice is kept for the next start.

namespace {

// Create(kCommSet) starts the window with these bytes as comm.set; the saved-file rows check that
// the port it names comes out as 1, and the next-start test checks the file is still these bytes
// after a language change.
const QByteArray kCommSet = "1,19200\r\n";

// An unreadable or missing file gives a marker rather than empty bytes, so it can never pass for a
// file that was written empty.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Made public so the lambdas in the tables below, which get a LanguageTest&, can reach the window
// and the program folder.
class LanguageTest : public WindowTest
{
public:
    // The table rows below work the window through these.
    using WindowTest::Create;
    using WindowTest::ProgramDir;
    using WindowTest::window_;

    // The window goes first, then the language is set back to Chinese, so every test begins in
    // Chinese whichever language the last one picked; the tables' first checks rely on that.
    void TearDown() override
    {
        window_.reset();
        UseLanguage(Language::Chinese);
    }

    // The menu's entry for `language`, as the operator picks it.
    void Pick(Language language)
    {
        // The entry's object name is "mnuLanguage_" plus the language code, e.g. "mnuLanguage_en".
        // Triggering it goes the same way as a click, and the checks after it require both the
        // language in use and the check mark to follow.
        auto* action =
            window_->findChild<QAction*>(QStringLiteral("mnuLanguage_") + LanguageCode(language));
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_EQ(LanguageInUse(), language);
        EXPECT_TRUE(action->isChecked());
    }

    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; a missing widget is reported under its name.
    template <class W = QWidget>
    W* Named(const char* name) const
    {
        auto* w = window_->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Sets the text directly, with no key events, as the handler tests only need the field's
    // content.
    void Type(const char* name, const char* text)
    {
        Named<QLineEdit>(name)->setText(QString::fromUtf8(text));
    }

    void Click(const char* name)
    {
        Named<QPushButton>(name)->click();
    }

    // The k-th label (in the order they were made) inside a frame.
    QLabel* LabelIn(const char* frame, int k) const
    {
        // Direct children only, so labels nested deeper inside the frame do not shift the count; a
        // k past the end gives nullptr from value().
        const QList<QLabel*> labels =
            Named<QGroupBox>(frame)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        return labels.value(k);
    }

    QString Tip(const char* name) const
    {
        return Named(name)->toolTip();
    }
};

// ---- Controls: a sample of every kind, as the window shows them. ----

struct ControlText
{
    // Also the gtest name of the row.
    const char* name;
    // Reads the text as shown now, in whatever language is in use.
    std::function<QString(LanguageTest&)> shown;
    QString chinese;
    QString english;
};

QString ButtonText(LanguageTest& t, const char* name)
{
    return t.Named<QPushButton>(name)->text();
}

QString ActionText(LanguageTest& t, const char* name)
{
    return t.Named<QAction>(name)->text();
}

// A calibration hint: its two parts set apart by the blanks that wrap it.
QString Hint(const char* range, const char* meaning)
{
    // Gives the two parts with exactly 48 blanks between them, e.g. the range, 48 blanks, then the
    // meaning.
    return QString::fromUtf8(range) + QString(48, QLatin1Char(' ')) + QString::fromUtf8(meaning);
}

// Each row is read in Chinese, then English, then Chinese again. The language menu entry is the
// same in both, so it stays findable whichever language is in use.
const ControlText kControlTexts[] = {
    {"WindowTitle", [](LanguageTest& t) { return t.window_->windowTitle(); },
     QStringLiteral("TQ2296E温湿度传感器工具软件 V" TQ2296E_VERSION),
     QStringLiteral("TQ2296E Sensor Tool V" TQ2296E_VERSION)},
    {"Frame5", [](LanguageTest& t) { return t.Named<QGroupBox>("Frame5")->title(); },
     QStringLiteral("串口设置"), QStringLiteral("Serial port")},
    {"Frame12", [](LanguageTest& t) { return t.Named<QGroupBox>("Frame12")->title(); },
     QStringLiteral("设备ID修改操作(子功能号0x0B )"),
     QStringLiteral("Address change (function 0x0B)")},
    {"cmdCom", [](LanguageTest& t) { return ButtonText(t, "cmdCom"); }, QStringLiteral("保存设置"),
     QStringLiteral("Save")},
    {"comDoOnce", [](LanguageTest& t) { return ButtonText(t, "comDoOnce"); },
     QStringLiteral("单次"), QStringLiteral("Once")},
    {"cmdOneM", [](LanguageTest& t) { return ButtonText(t, "cmdOneM"); }, QStringLiteral("循环"),
     QStringLiteral("Cyclic")},
    {"cmdStopOnce", [](LanguageTest& t) { return ButtonText(t, "cmdStopOnce"); },
     QStringLiteral("停止"), QStringLiteral("Stop")},
    {"cmdSet0", [](LanguageTest& t) { return ButtonText(t, "cmdSet(0)"); }, QStringLiteral("设置"),
     QStringLiteral("Write")},
    {"cmdChangeID", [](LanguageTest& t) { return ButtonText(t, "cmdChangeID"); },
     QStringLiteral("执行"), QStringLiteral("Change")},
    {"cmdReadAdd", [](LanguageTest& t) { return ButtonText(t, "cmdReadAdd"); },
     QStringLiteral("读地址"), QStringLiteral("Read")},
    {"PortCaption", [](LanguageTest& t) { return t.LabelIn("Frame5", 0)->text(); },
     QStringLiteral("串口号"), QStringLiteral("Port")},
    {"AddressChangeCaption", [](LanguageTest& t) { return t.LabelIn("Frame12", 0)->text(); },
     QStringLiteral("将地址       改为"), QStringLiteral("Change      to")},
    {"TemperatureHint", [](LanguageTest& t) { return t.LabelIn("Frame7", 1)->text(); },
     Hint("值范围为：-500-500", "即调整范围：-5度到+5度"),
     Hint("Range: -500 to 500", "i.e. -5 ℃ to +5 ℃")},
    {"ErrorCounterTip", [](LanguageTest& t) { return t.Tip("lblErrCounter"); },
     QStringLiteral("误码率"), QStringLiteral("Errors")},
    {"IndicatorTip", [](LanguageTest& t) { return t.Tip("imgConnected"); },
     QStringLiteral("数据采集通讯状态指示"), QStringLiteral("State of the link to the sensor")},
    {"TrafficMenuEntry", [](LanguageTest& t) { return ActionText(t, "mnuTraffic"); },
     QStringLiteral("通讯记录…"), QStringLiteral("Traffic…")},
    // Whether the first port's tool tip speaks of the device in Chinese or
    // English; which it says depends on the machine.
    {"PortToolTip",
     [](LanguageTest& t) {
         // The first port's tool tip, which the combo keeps as item data rather than on the
         // widget.
         const QString tip = t.Named<QComboBox>("Combo1")->itemData(0, Qt::ToolTipRole).toString();
         if (tip.contains(QStringLiteral("（设备存在）")) ||
             tip.contains(QStringLiteral("（设备不存在）"))) {
             return QStringLiteral("zh");
         }
         if (tip.contains(QStringLiteral(" (present)")) ||
             tip.contains(QStringLiteral(" (absent)"))) {
             return QStringLiteral("en");
         }
         // Neither marker found: the whole tip is returned, so a failure prints what the tip
         // actually said.
         return tip;
     },
     QStringLiteral("zh"), QStringLiteral("en")},
    {"LanguageMenuEntry", [](LanguageTest& t) { return ActionText(t, "mnuLanguageEntry"); },
     QStringLiteral("Language / 语言"), QStringLiteral("Language / 语言")},
};

// Each instance gets one ControlText row through GetParam().
class ControlTextTest : public LanguageTest, public ::testing::WithParamInterface<ControlText>
{
};

TEST_P(ControlTextTest, FollowsTheLanguageChosenAtRunTime)
{
    const ControlText& c = GetParam();
    // TearDown of the previous test leaves Chinese in use, so the first check is the Chinese text.
    Create(kCommSet);
    EXPECT_EQ(c.shown(*this), c.chinese);
    Pick(Language::English);
    EXPECT_EQ(c.shown(*this), c.english);
    Pick(Language::Chinese);
    EXPECT_EQ(c.shown(*this), c.chinese);
}

// Row names become test names, which gtest allows only letters, digits and underscores in; hence
// "cmdSet0" for the widget named "cmdSet(0)".
INSTANTIATE_TEST_SUITE_P(Language, ControlTextTest, ::testing::ValuesIn(kControlTexts),
                         [](const auto& p) { return std::string(p.param.name); });

// Back in Chinese, the window looks exactly as it did before English: no
// text, place or size is left behind by the round trip.
TEST_F(LanguageTest, RoundTripThroughEnglishLeavesTheWindowAsItWas)
{
    // Drawn without being shown: no window is active, so no field has the
    // keyboard focus, whose blinking cursor would differ between pictures.
    Create();
    // Lets pending layout and paint work run before the picture is taken, so the grab shows the
    // settled window.
    QCoreApplication::processEvents();
    ASSERT_FALSE(Named("txtFunID")->hasFocus());
    // Grabbed without ever being shown, as the test's opening comment explains.
    const QImage before = window_->grab().toImage();
    Pick(Language::English);
    QCoreApplication::processEvents();
    const QImage english = window_->grab().toImage();
    Pick(Language::Chinese);
    QCoreApplication::processEvents();
    const QImage after = window_->grab().toImage();
    // English must change the picture but not the window's size; coming back must give the
    // identical image.
    EXPECT_NE(english, before);
    EXPECT_EQ(english.size(), before.size());
    EXPECT_TRUE(after == before);
}

// ---- Message boxes: one for each handler that shows any. ----

struct HandlerMessage
{
    // Also the gtest name of the row.
    const char* name;
    // Drives the window into the handler; it runs once per language.
    std::function<void(LanguageTest&)> run;
    ShownMessage chinese;
    ShownMessage english;
};

// Most boxes carry the program name as title and no icon, so only the text need be given.
ShownMessage Box(const char* text, const char* title = "TQ2296E", MsgIcon icon = MsgIcon::None)
{
    return {QString::fromUtf8(text), QString::fromUtf8(title), icon};
}

// Each row's run is called twice in one test, once per language, so it must leave the window able
// to run it again.
const HandlerMessage kHandlerMessages[] = {
    {"Form_Load",
     [](LanguageTest& t) {
         // A start with no comm.set, in the language in use.
         QFile::remove(QDir(t.ProgramDir()).filePath(QStringLiteral("comm.set")));
         // The old window goes before the new one is made, so the new start finds no comm.set and
         // reports it in the language already picked.
         t.window_.reset();
         t.Create();
     },
     Box("请检查串口端口,串口端口0无法打开!", "VEXO系统出错提示"),
     Box("Check the serial port: port 0 cannot be opened!", "VEXO system error")},
    {"cmdCom_Click_NoPortChosen",
     [](LanguageTest& t) {
         // Index -1: no port chosen, which Save refuses.
         t.window_->SetListIndex(List::Combo1, -1);
         t.Click("cmdCom");
     },
     Box("请选择端口"), Box("Choose a port")},
    {"cmdCom_Click_Saved",
     [](LanguageTest& t) {
         t.window_->SetListIndex(List::Combo1, 0);
         t.Click("cmdCom");
     },
     Box("串口设置保存成功", "系统提示"),
     Box("The serial settings have been saved", "System message")},
    {"comDoOnce_Click",
     [](LanguageTest& t) {
         // "x" is no address, so the single read refuses to start.
         t.Type("txtStationID", "x");
         t.Click("comDoOnce");
     },
     Box("你输入的设备地址格式有误!"), Box("The device address you entered is malformed!")},
    {"cmdOneM_Click",
     [](LanguageTest& t) {
         // "x" is not a number, so the cycle is refused; the message gives the range 100-60000.
         t.Type("txtTimerSet", "x");
         t.Click("cmdOneM");
     },
     Box("你输入的定时时长格式有误，应该为数字，值范围为100-60000!"),
     Box("The period you entered is wrong: it should be a number from 100 to 60000!")},
    {"cmdSet_Click",
     [](LanguageTest& t) {
         t.Type("txtsetValue(0)", "x");
         t.Click("cmdSet(0)");
     },
     Box("你输入的值有误!"), Box("The value you entered is wrong!")},
    {"cmdChangeID_Click",
     [](LanguageTest& t) {
         // 0 is outside 1-249, so the address change is refused.
         t.Type("txtSetID(1)", "0");
         t.Click("cmdChangeID");
     },
     Box("请指定正确的设备地址，正确值范围为1-249!"), Box("Give a valid address, from 1 to 249!")},
    {"ChooseLanguage_NotSaved",
     [](LanguageTest& t) {
         // A directory put where language.set goes makes the save fail; it is removed again
         // afterwards so the next language and TearDown see no language.set.
         const QString file = QDir(t.ProgramDir()).filePath(QStringLiteral("language.set"));
         QFile::remove(file);
         ASSERT_TRUE(QDir().mkdir(file));
         // Chooses the language already in use, so only the saving step is exercised and the
         // language does not change.
         t.window_->ChooseLanguage(LanguageInUse());
         QDir().rmdir(file);
     },
     Box("语言选择保存失败!", "TQ2296E", MsgIcon::Warning),
     Box("The language choice could not be saved!", "TQ2296E", MsgIcon::Warning)},
};

class HandlerMessageTest : public LanguageTest, public ::testing::WithParamInterface<HandlerMessage>
{
};

TEST_P(HandlerMessageTest, IsInTheLanguageChosenAtRunTime)
{
    const HandlerMessage& h = GetParam();
    Create(kCommSet);
    // English first: the test starts in Chinese, so each pick is a real change of language.
    for (const auto& [language, expected] :
         {std::pair{Language::English, h.english}, std::pair{Language::Chinese, h.chinese}}) {
        // Marks which of the two languages a failure belongs to.
        SCOPED_TRACE(LanguageCode(language).toStdString());
        Pick(language);
        // Cleared so that the last message is the handler's own, not one left from creating the
        // window or picking the language.
        messages_.clear();
        h.run(*this);
        ASSERT_FALSE(messages_.empty());
        EXPECT_EQ(messages_.back(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Language, HandlerMessageTest, ::testing::ValuesIn(kHandlerMessages),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The history window, open while the language changes. ----

TEST_F(LanguageTest, HistoryWindowFollowsTheLanguageWhileOpen)
{
    Create(kCommSet);
    // One request and its reply go through the fake port with the port open, so the traffic table
    // has a sent row and a received row to show.
    port_.SetPortOpen(true);
    port_.wallNow = std::chrono::system_clock::now();
    port_.Output(WithCrc("01 03 00 00 00 02"));
    port_.Deliver(WithCrc("01 03 04 09 C4 17 70"));
    window_->findChild<QAction*>(QStringLiteral("mnuTraffic"))->trigger();
    HistoryWindow* history = nullptr;
    // The history window is a top-level window of its own; it is found by object name and cast on
    // that basis.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmHistory")) {
            history = static_cast<HistoryWindow*>(w);
        }
    }
    ASSERT_NE(history, nullptr);
    auto* tabs = history->findChild<QTabWidget*>(QStringLiteral("tabHistory"));
    auto* table = history->findChild<QTableView*>(QStringLiteral("grdTraffic"));
    auto* range = history->findChild<QComboBox*>(QStringLiteral("cboRange"));
    // Index 3 shows "30分钟" / "30 min"; the check after the switch requires the choice to survive
    // retranslation.
    range->setCurrentIndex(3);
    // Reads every text at once: title, both tabs, a column header, a cell of each row, both
    // buttons and the labels. The summary keeps its first two space-separated sections, e.g.
    // "Requests 1, OK…" gives "Requests 1,".
    const auto shown = [&] {
        const QAbstractItemModel* m = table->model();
        return QStringList{
            history->windowTitle(),
            tabs->tabText(0),
            tabs->tabText(1),
            m->headerData(6, Qt::Horizontal).toString(),
            m->data(m->index(0, 1)).toString(),
            m->data(m->index(1, 6)).toString(),
            history->findChild<QPushButton*>(QStringLiteral("cmdPause"))->text(),
            history->findChild<QPushButton*>(QStringLiteral("cmdRecord"))->text(),
            history->findChild<QLabel*>(QStringLiteral("lblSummary"))->text().section(' ', 0, 1),
            history->findChild<QLabel*>(QStringLiteral("lblRecording"))->text(),
            range->currentText(),
        };
    };
    const QStringList zh = {"通讯记录与趋势", "通讯记录", "趋势",  "状态",
                            "发送",           "正确",     "暂停",  "记录到文件…",
                            "请求 1，正确",   "记录：关", "30分钟"};
    const QStringList en = {
        "Traffic and trend", "Traffic",     "Trend",          "State", "Sent", "OK", "Pause",
        "Record to file…",   "Requests 1,", "Recording: off", "30 min"};
    // Compared as one joined string so a failure prints all eleven texts side by side.
    EXPECT_EQ(shown().join(QLatin1Char('|')), zh.join(QLatin1Char('|')));
    Pick(Language::English);
    EXPECT_EQ(shown().join(QLatin1Char('|')), en.join(QLatin1Char('|')));
    EXPECT_EQ(range->currentIndex(), 3);
    Pick(Language::Chinese);
    EXPECT_EQ(shown().join(QLatin1Char('|')), zh.join(QLatin1Char('|')));
}

// ---- The choice for the next start. ----

TEST_F(LanguageTest, ChoiceIsKeptBesideCommSetForTheNextStart)
{
    Create(kCommSet);
    // Picking English writes "en\n" to language.set and must leave comm.set as Create wrote it.
    Pick(Language::English);
    const QDir dir(ProgramDir());
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("language.set"))), QByteArray("en\n"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("comm.set"))), kCommSet);

    // The program ends; the next start takes the choice before its window.
    window_.reset();
    // Stands for a fresh process: the language goes back to Chinese before the next start reads
    // language.set.
    UseLanguage(Language::Chinese);
    // No language from the command line, so the saved file decides.
    const Language next = StartupLanguage(std::nullopt, ProgramDir());
    EXPECT_EQ(next, Language::English);
    ASSERT_TRUE(UseLanguage(next));
    // Cleared before Create so only the new start's own messages are counted.
    messages_.clear();
    Create();
    EXPECT_EQ(Named<QPushButton>("cmdCom")->text(), QStringLiteral("Save"));
    // Start-up's own message is in it too (comm.set is still read: none here
    // after removing it would say so; with it, none is shown).
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(window_->findChild<QAction*>(QStringLiteral("mnuLanguage_en"))->isChecked());

    // A language asked for on the command line wins for that run.
    EXPECT_EQ(StartupLanguage(Language::Chinese, ProgramDir()), Language::Chinese);
}

struct SavedFile
{
    // Also the gtest name of the row.
    const char* name;
    QByteArray bytes;
    // True: language.set is made as a directory and bytes is not used.
    bool directory;
    Language expected;
};

// A trailing CR LF, LF or no line break still reads as English; every other content, including an
// unknown code, other encodings, a comm.set line, a 1 MiB file or a directory, falls back to
// Chinese.
const SavedFile kSavedFiles[] = {
    {"English", "en\n", false, Language::English},
    {"EnglishFromAWindowsEditor", "en\r\n", false, Language::English},
    {"EnglishWithoutLineBreak", "en", false, Language::English},
    {"Chinese", "zh\n", false, Language::Chinese},
    {"UnknownLanguage", "fr\n", false, Language::Chinese},
    {"Empty", "", false, Language::Chinese},
    // "en" in UTF-16 with its byte-order mark: no text this tool writes.
    {"Binary", QByteArray::fromHex("FFFE65006E00"), false, Language::Chinese},
    {"CommSetLine", "1,9600\r\n", false, Language::Chinese},
    {"HugeFile", QByteArray(1 << 20, 'e'), false, Language::Chinese},
    {"Directory", {}, true, Language::Chinese},
};

class SavedFileTest : public LanguageTest, public ::testing::WithParamInterface<SavedFile>
{
};

// A language.set the program cannot read starts the window in Chinese, as if
// none were there, and is left as it was; comm.set is read as always.
TEST_P(SavedFileTest, StartsInItsLanguageOrInChineseLosingNothing)
{
    const SavedFile& f = GetParam();
    const QString path = QDir(ProgramDir()).filePath(QStringLiteral("language.set"));
    if (f.directory) {
        ASSERT_TRUE(QDir().mkdir(path));
    } else {
        // The file closes when the block ends, so its bytes are on disk before StartupLanguage
        // reads them.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.bytes);
    }
    const Language start = StartupLanguage(std::nullopt, ProgramDir());
    EXPECT_EQ(start, f.expected);
    ASSERT_TRUE(UseLanguage(start));
    Create(kCommSet);
    // Neither a readable nor an unreadable language.set produces any message at start-up.
    EXPECT_TRUE(messages_.empty());
    // comm.set is still read: kCommSet names port 1.
    EXPECT_EQ(port_.CommPort(), 1);
    EXPECT_EQ(Named<QPushButton>("cmdCom")->text(), f.expected == Language::English
                                                        ? QStringLiteral("Save")
                                                        : QStringLiteral("保存设置"));
    // The test's opening comment requires the unusable file to be left as it was.
    if (f.directory) {
        EXPECT_TRUE(QFileInfo(path).isDir());
    } else {
        EXPECT_EQ(ReadAll(path), f.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Language, SavedFileTest, ::testing::ValuesIn(kSavedFiles),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Where the translation comes from. ----

TEST_F(LanguageTest, TranslationIsBuiltIntoTheProgramAndTakenFromAnInstallationFirst)
{
    // Index 0 is the installation's folder and index 1 the translation built into the program, so
    // an installed translation is tried first.
    EXPECT_EQ(TranslationPlaces().value(1), QStringLiteral(":/i18n"));
    EXPECT_TRUE(
        TranslationPlaces().value(0).endsWith(QStringLiteral("/share/tq2296e/translations")));

    // An explicit list of places replaces the default one; here only the built-in resource.
    ASSERT_TRUE(UseLanguage(Language::English, {QStringLiteral(":/i18n")}));
    // The source texts are the Chinese ones, looked up under the "MainWindow" context.
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "保存设置"), QStringLiteral("Save"));
    ASSERT_TRUE(UseLanguage(Language::Chinese));

    QTemporaryDir installed;
    // A copy of the built translation, under the name looked for, in a folder standing in for an
    // installation.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ_BUILT_QM),
                            QDir(installed.path()).filePath(QStringLiteral("tq2296e_en.qm"))));
    // The first place has the file, so the nonexistent second place is never needed.
    ASSERT_TRUE(UseLanguage(Language::English, {installed.path(), QStringLiteral("/nowhere")}));
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "保存设置"), QStringLiteral("Save"));
}

struct BrokenTranslation
{
    const char* name;
    QByteArray bytes;
};

const BrokenTranslation kBrokenTranslations[] = {
    {"Garbage", "not a translation at all"},
    {"Empty", ""},
    // The magic number of a translation, then a section that says it is
    // longer than the file.
    {"CutShort", QByteArray::fromHex("3CB86418CAEF9C95CD211CBF60A1BDDD"
                                     "42000010")},
};

class BrokenTranslationTest : public LanguageTest,
                              public ::testing::WithParamInterface<BrokenTranslation>
{
};

// A translation file that cannot be loaded leaves the window in Chinese,
// working, with the texts it had.
TEST_P(BrokenTranslationTest, LeavesTheWindowInChinese)
{
    QTemporaryDir place;
    QFile file(QDir(place.path()).filePath(QStringLiteral("tq2296e_en.qm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().bytes);
    file.close();
    // The window exists before the failing load, so the test sees what a failure does to a window
    // already showing.
    Create(kCommSet);
    // UseLanguage reports the failure by returning false and leaves Chinese in use, the texts
    // unchanged and the Chinese menu entry checked.
    EXPECT_FALSE(UseLanguage(Language::English, {place.path()}));
    EXPECT_EQ(LanguageInUse(), Language::Chinese);
    EXPECT_EQ(Named<QPushButton>("cmdCom")->text(), QStringLiteral("保存设置"));
    EXPECT_TRUE(window_->findChild<QAction*>(QStringLiteral("mnuLanguage_zh"))->isChecked());
}

INSTANTIATE_TEST_SUITE_P(Language, BrokenTranslationTest, ::testing::ValuesIn(kBrokenTranslations),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
