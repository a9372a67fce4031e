// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

#include "form/device_commands.h"
#include "form/measurement_query.h"
#include "form/polling.h"
#include "form/response_handler.h"
#include "form/startup.h"
#include "form/wiring.h"
#include "link/com_numbers.h"
#include "link/port.h"
#include "link/port_listing.h"
#include "ui/app_icon.h"
#include "ui/counter_label.h"
#include "ui/history_pane.h"
#include "ui/history_texts.h"
#include "ui/list_combo.h"
#include "ui/port_tool_tip.h"
#include "ui/window_placement.h"

namespace tq::ui {

using namespace tq::form;  // the panel's names are this file's vocabulary
using namespace tq::link;

namespace {

QString Tr(const char* source)
{
    return QCoreApplication::translate("MainWindow", source);
}

QString WindowTitle()
{
    return Tr(QT_TRANSLATE_NOOP("MainWindow", "TQ2296E温湿度传感器工具软件 V%1"))
        .arg(QStringLiteral(TQ2296E_VERSION));
}

std::size_t Slot(Field f)
{
    return static_cast<std::size_t>(f);
}

// The colour role that is a control's foreground: the text of an edit
// control, the window text of a label.
QPalette::ColorRole ForegroundRole(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) ? QPalette::WindowText : QPalette::Text;
}

// setPlainText builds the document afresh, looking up its fonts again, and
// polling rewrites the response dump twice a transaction: the contents are
// replaced in place instead, the same text with no undo history kept.
void ReplaceLines(QPlainTextEdit* lines, const QString& text)
{
    QTextDocument* doc = lines->document();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    if (text.isEmpty()) {
        cursor.removeSelectedText();
    } else {
        cursor.insertText(text);
    }
}

// Whether a plain text edit given this text gives it back as it was: its
// document turns line ends, separators and non-breaking spaces into others.
bool ReadsBackAsIs(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'\n' || (c.unicode() >= 0x20 && c.unicode() < 0x7F);
    });
}

QString ShownText(const QWidget* widget)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (const auto* lines = qobject_cast<const QPlainTextEdit*>(widget)) {
        return lines->toPlainText();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    return QString();
}

void ShowText(QWidget* widget, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setEditText(text);
    } else if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
        ReplaceLines(lines, text);
    } else if (auto* counter = qobject_cast<CounterLabel*>(widget)) {
        counter->ShowText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    }
}

}  // namespace

MainWindow::MainWindow(link::Port& port, QString programDir, MessageSink sink,
                       const PortListing& listing)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      port_(port),
      programDir_(std::move(programDir)),
      listing_(&listing),
      sink_(std::move(sink))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(WindowTitle());
    setWindowIcon(AppIcon());
    w_ = BuildWindowLayout(*this);
    FieldWidget(Field::txtFunID)->setFocus();

    // The client area; the border may be dragged, the controls stay put.
    resize(TwipsToPixels(kClientWidthTwips), TwipsToPixels(kClientHeightTwips));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
    }

    timer2_.setObjectName(QStringLiteral("Timer2"));
    RefreshPortToolTips();
    Wire();
    AddHistoryActions();
    AddLanguageActions();
    Form_Load(*this, port_, programDir_);
}

MainWindow::~MainWindow()
{
    // The lines still queued reach the file, and no stop is told any more.
    history_.csv.Close();
    UnwirePort(port_);
    port_.SetOnTraffic({});
}

void MainWindow::Wire()
{
    // A request and its reply reach the screen in one paint.
    WirePort(*this, port_, [this] { paintHold_.Release(); });
    port_.SetOnTraffic([this](const link::TrafficEvent& e) {
        if (e.direction == link::TrafficEvent::Direction::Written) {
            ++requestsWritten_;
            paintHold_.Hold();
        }
        const bool recording = history_.csv.Recording();
        history_.Add(e);
        // A recording that stops on its own (a full disk, a removed file) is
        // told at once, once, whether or not the history window is open; the
        // notice waits until the port's report is done.
        if (recording && !history_.csv.Recording()) {
            QTimer::singleShot(0, this, [this] { NotifyRecordingStopped(); });
        }
    });
    connect(qobject_cast<QPlainTextEdit*>(FieldWidget(Field::txtState)),
            &QPlainTextEdit::textChanged, this, [this] { stateShown_.reset(); });
    connect(w_.combo1, &ListCombo::entryChosen, this, [this] { Combo1_Click(*this, port_); });
    w_.combo1->aboutToDropDown = [this] { RefreshPortToolTips(true); };
    connect(w_.cmdCom, &QPushButton::clicked, this,
            [this] { cmdCom_Click(*this, port_, programDir_); });
    connect(w_.comDoOnce, &QPushButton::clicked, this,
            [this] { RunHeld([this] { comDoOnce_Click(*this, port_); }); });
    connect(w_.cmdOneM, &QPushButton::clicked, this, [this] { cmdOneM_Click(*this); });
    connect(w_.cmdStopOnce, &QPushButton::clicked, this, [this] { cmdStopOnce_Click(*this); });
    connect(&timer2_, &QTimer::timeout, this, [this] { Tick(); });
    for (int k = 0; k < 2; ++k) {
        connect(w_.cmdSet[static_cast<std::size_t>(k)], &QPushButton::clicked, this,
                [this, k] { RunHeld([this, k] { cmdSet_Click(*this, port_, k); }); });
    }
    connect(w_.cmdChangeID, &QPushButton::clicked, this,
            [this] { RunHeld([this] { cmdChangeID_Click(*this, port_); }); });
    connect(w_.cmdReadAdd, &QPushButton::clicked, this,
            [this] { RunHeld([this] { cmdReadAdd_Click(*this, port_); }); });
}

void MainWindow::RecordOnWriterThread()
{
    // Called on the writer's thread: only the failure comes back to this
    // one, queued, so that lines written well wake nothing here.
    history_.csv.WriteOnOwnThread([this] {
        QMetaObject::invokeMethod(
            this, [this] { NotifyRecordingStopped(); }, Qt::QueuedConnection);
    });
}

void MainWindow::NotifyRecordingStopped()
{
    const link::ReadingCsvRecorder& csv = history_.csv;
    // Told once, and not when a new recording has started meanwhile.
    if (csv.Recording() || csv.Error().isEmpty()) {
        return;
    }
    Notify(HistoryTexts::RecordingStopped().arg(csv.Error(), csv.Path()).arg(csv.LinesWritten()),
           HistoryTexts::MenuRecord());
}

void MainWindow::Tick()
{
    // A tick put off for a reply on its way is tried again a moment later,
    // until it runs; a regular tick meanwhile is that same tick.
    constexpr int kPutOffStepMs = 1;
    TickOutcome outcome = TickOutcome::Ran;
    RunHeld([this, &outcome] { outcome = Timer2_Timer(*this, port_); });
    if (outcome == TickOutcome::PutOff && !tickRetryPending_) {
        tickRetryPending_ = true;
        QTimer::singleShot(kPutOffStepMs, this, [this] {
            tickRetryPending_ = false;
            // Not when a regular tick has run it meanwhile, or polling stopped.
            if (Var().TickPutOff && timer2_.isActive()) {
                Tick();
            }
        });
    }
}

void MainWindow::RunHeld(const std::function<void()>& handler)
{
    // What a request changes before it is written (the emptied dump, the
    // busy state) waits for the reply with the rest; a handler that sends
    // nothing lets it through as soon as it returns.
    const std::uint64_t written = requestsWritten_;
    paintHold_.Hold();
    handler();
    if (requestsWritten_ == written) {
        paintHold_.Release();
    }
}

void MainWindow::SetPortListing(const PortListing& listing)
{
    listing_ = &listing;
    RefreshPortToolTips();
}

void MainWindow::AddHistoryActions()
{
    struct Entry
    {
        const char* name;
        QString (*text)();
        QKeySequence keys;
        std::function<void()> run;
    };
    const Entry entries[] = {
        {"mnuTraffic", &HistoryTexts::MenuTraffic, QKeySequence(Qt::CTRL | Qt::Key_H),
         [this] {
             if (HistoryPane* history = History()) {
                 history->ShowTab(HistoryPane::TrafficTab);
             }
         }},
        {"mnuTrend", &HistoryTexts::MenuTrend, QKeySequence(Qt::CTRL | Qt::Key_T),
         [this] {
             if (HistoryPane* history = History()) {
                 history->ShowTab(HistoryPane::TrendTab);
             }
         }},
        {"mnuRecord", &HistoryTexts::MenuRecord, QKeySequence(Qt::CTRL | Qt::Key_R),
         [this] {
             if (HistoryPane* history = History()) {
                 history->Window().show();
                 history->ChooseRecordingFile();
             }
         }},
    };
    for (const Entry& e : entries) {
        auto* action = new QAction(e.text(), this);
        action->setObjectName(QString::fromLatin1(e.name));
        action->setShortcut(e.keys);
        connect(action, &QAction::triggered, this, e.run);
        addAction(action);
        menuTexts_.push_back({action, e.text});
    }
    // Controls with a menu of their own (the text fields) keep it.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::AddLanguageActions()
{
    // Written in both languages, so that whoever cannot read the one in use
    // still finds it; each language is named in itself.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuLanguage"));
    const char* const caption = QT_TRANSLATE_NOOP("MainWindow", "Language / 语言");
    auto* entry = new QAction(Tr(caption), this);
    entry->setObjectName(QStringLiteral("mnuLanguageEntry"));
    entry->setMenu(menu);
    menuTexts_.push_back({entry, [caption] { return Tr(caption); }});
    auto* group = new QActionGroup(this);
    const std::pair<const char*, Language> languages[] = {
        {QT_TRANSLATE_NOOP("MainWindow", "中文"), Language::Chinese},
        {QT_TRANSLATE_NOOP("MainWindow", "English"), Language::English},
    };
    for (const auto& [source, language] : languages) {
        auto* action = new QAction(Tr(source), group);
        action->setObjectName(QStringLiteral("mnuLanguage_") + LanguageCode(language));
        action->setCheckable(true);
        action->setChecked(language == LanguageInUse());
        connect(action, &QAction::triggered, this, [this, l = language] { ChooseLanguage(l); });
        menu->addAction(action);
        menuTexts_.push_back({action, [s = source] { return Tr(s); }});
        languageActions_.emplace_back(action, language);
    }
    addAction(entry);
}

void MainWindow::ChooseLanguage(Language language)
{
    if (!UseLanguage(language)) {
        MsgBox(Tr(QT_TRANSLATE_NOOP("MainWindow", "无法加载英文翻译，窗口仍为中文")), QString(),
               MsgIcon::Warning);
    } else if (!SaveLanguage(programDir_, language)) {
        MsgBox(Tr(QT_TRANSLATE_NOOP("MainWindow", "语言选择保存失败!")), QString(),
               MsgIcon::Warning);
    }
    // The entries show the language in use, whichever was asked for.
    for (const auto& [action, l] : languageActions_) {
        action->setChecked(l == LanguageInUse());
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        Retranslate();
    }
    QWidget::changeEvent(event);
}

void MainWindow::Retranslate()
{
    setWindowTitle(WindowTitle());
    RetranslateWindowLayout(w_);
    for (const MenuText& m : menuTexts_) {
        m.action->setText(m.text());
    }
    for (const auto& [action, l] : languageActions_) {
        action->setChecked(l == LanguageInUse());
    }
    RefreshPortToolTips();
}

HistoryPane* MainWindow::History()
{
    if (!historyWindow_) {
        QString why;
        historyWindow_ = MakeHistoryPane(history_, &why);
        if (!historyWindow_) {
            // The record runs on without the window; only looking at it fails.
            MsgBox(Tr(QT_TRANSLATE_NOOP("MainWindow", "无法打开通讯记录窗口：%1")).arg(why),
                   QString(), MsgIcon::Warning);
            return nullptr;
        }
        historyWindow_->SetWarn([this](const QString& text, const QString& title) {
            MsgBox(text, title, MsgIcon::Warning);
        });
        KeepBeside(historyWindow_->Window(), *this);
    }
    return historyWindow_.get();
}

void MainWindow::RefreshPortToolTips(bool probe)
{
    // One listing for all entries; it also numbers adapters seen for the first time.
    const ComNumbers numbers(programDir_, *listing_);
    QFont bold = w_.combo1->font();
    bold.setBold(true);
    for (int k = 0; k < w_.combo1->count(); ++k) {
        const ComReach reach = numbers.Reach(k + 1);
        if (reach.via == link::ComVia::Remote) {
            RefreshRemoteEntry(k, reach, probe);
            continue;
        }
        w_.combo1->setItemData(k, PortToolTip(reach), Qt::ToolTipRole);
        w_.combo1->setItemData(k, PortPresent(reach) ? QVariant(bold) : QVariant(), Qt::FontRole);
    }
}

void MainWindow::RefreshRemoteEntry(int k, const ComReach& reach, bool probe)
{
    QFont bold = w_.combo1->font();
    bold.setBold(true);
    const auto remote = link::ParseRemoteAddress(reach.device);
    // The line the tool holds is not connected to a second time: a server
    // taking one client would drop the one that works.
    if (remote && port_.PortOpen() && port_.CommPort() == reach.number) {
        w_.combo1->setItemData(k, PortToolTip(reach, tr("已连接，正在使用")), Qt::ToolTipRole);
        w_.combo1->setItemData(k, QVariant(bold), Qt::FontRole);
        return;
    }
    w_.combo1->setItemData(k, PortToolTip(reach), Qt::ToolTipRole);
    w_.combo1->setItemData(k, QVariant(), Qt::FontRole);
    if (!remote || !probe) {
        return;
    }
    const QString device = reach.device;
    probe_.Check(*remote, [this, k, reach, bold, device](const link::RemoteProbe::Result& r) {
        // The list may have been refreshed for another ports.map meanwhile.
        if (k >= w_.combo1->count()) {
            return;
        }
        const QString state = r.answered ? tr("服务器应答") : tr("服务器无应答：%1").arg(r.why);
        w_.combo1->setItemData(k, PortToolTip(reach, state), Qt::ToolTipRole);
        w_.combo1->setItemData(k, r.answered ? QVariant(bold) : QVariant(), Qt::FontRole);
    });
}

QWidget* MainWindow::FieldWidget(Field f) const
{
    return w_.fields[Slot(f)];
}

ListCombo* MainWindow::Combo(List l) const
{
    return l == List::Combo1 ? w_.combo1 : w_.combo2;
}

QString MainWindow::Text(Field f) const
{
    if (const auto held = heldText_.find(f); held != heldText_.end()) {
        return held->second;
    }
    return Shown(f);
}

QString MainWindow::Shown(Field f) const
{
    // The response dump is rewritten at every reply and compared before;
    // reading it back from its document would build the text afresh each time.
    if (f == Field::txtState) {
        if (!stateShown_) {
            stateShown_ = ShownText(FieldWidget(f));
        }
        return *stateShown_;
    }
    return ShownText(FieldWidget(f));
}

void MainWindow::Show(Field f, const QString& text)
{
    ShowText(FieldWidget(f), text);
    // Whatever changes the document (this, the operator's typing) forgets
    // the copy; a text the document gives back as it was is kept again.
    if (f == Field::txtState && ReadsBackAsIs(text)) {
        stateShown_ = text;
    }
}

void MainWindow::SetText(Field f, const QString& text)
{
    // Polling rewrites most fields with what they already show; leaving those
    // alone spares a repaint of each at every tick.
    if (Text(f) == text) {
        return;
    }
    QWidget* widget = FieldWidget(f);
    if (paintHold_.Holding() && !widget->hasFocus()) {
        heldText_[f] = text;
        return;
    }
    heldText_.erase(f);
    Show(f, text);
}

void MainWindow::ShowHeld()
{
    // The request empties the response dump and the reply fills it again,
    // mostly with what it showed before: such a field is not touched.
    for (const auto& [f, text] : heldText_) {
        if (Shown(f) != text) {
            Show(f, text);
        }
    }
    heldText_.clear();
    if (heldIndicator_) {
        RaiseIndicator(*heldIndicator_);
        heldIndicator_.reset();
    }
}

Rgb MainWindow::ForeColor(Field f) const
{
    const QWidget* widget = FieldWidget(f);
    return widget->palette().color(ForegroundRole(widget)).rgb() & 0xFFFFFFu;
}

void MainWindow::SetForeColor(Field f, Rgb colour)
{
    // Every reply sets the readings' colour again; a palette change lays the
    // field out and repaints it even when the colour stays.
    if (ForeColor(f) == (colour & 0xFFFFFFu)) {
        return;
    }
    QWidget* widget = FieldWidget(f);
    QPalette palette = widget->palette();
    palette.setColor(ForegroundRole(widget), QColor::fromRgb(colour));
    widget->setPalette(palette);
}

int MainWindow::ListCount(List l) const
{
    return Combo(l)->count();
}

QString MainWindow::ListEntry(List l, int k) const
{
    return Combo(l)->itemText(k);
}

int MainWindow::ListIndex(List l) const
{
    return Combo(l)->currentIndex();
}

void MainWindow::SetListIndex(List l, int k)
{
    ListCombo* combo = Combo(l);
    if (k < -1 || k >= combo->count()) {
        return;
    }
    if (k < 0) {
        combo->SelectNone();
    } else {
        combo->setCurrentIndex(k);
    }
}

void MainWindow::ShowIndicator(Indicator state)
{
    if (CurrentIndicator() == state) {
        return;
    }
    // A poll shows "busy" and then "connected" again; held, neither is painted.
    if (paintHold_.Holding()) {
        heldIndicator_ = state;
        return;
    }
    heldIndicator_.reset();
    RaiseIndicator(state);
}

void MainWindow::RaiseIndicator(Indicator state)
{
    if (ShownIndicator() != state) {
        w_.indicators[static_cast<std::size_t>(state)]->raise();
    }
}

Indicator MainWindow::CurrentIndicator() const
{
    return heldIndicator_ ? *heldIndicator_ : ShownIndicator();
}

Indicator MainWindow::ShownIndicator() const
{
    // The image in front is the last of its area's children: raise() moves a
    // widget to the end of its parent's list.
    const QObjectList& stack = w_.indicators[0]->parentWidget()->children();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        for (std::size_t i = 0; i < w_.indicators.size(); ++i) {
            if (*it == w_.indicators[i]) {
                return static_cast<Indicator>(i);
            }
        }
    }
    return Indicator::NotConnected;
}

void MainWindow::ShowMessage(const QString& text, const QString& title, MsgIcon icon)
{
    const QString shownTitle = title.isEmpty() ? AppTitle() : title;
    if (sink_) {
        sink_(text, shownTitle, icon);
        return;
    }
    QMessageBox box(icon == MsgIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    shownTitle, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::Notify(const QString& text, const QString& title)
{
    // Not MsgBox: a box it opens counts as open and polling drops its ticks
    // until someone closes it, and an unattended run would lose readings.
    if (sink_) {
        sink_(text, title, MsgIcon::Warning);
        return;
    }
    if (notice_) {
        // One notice at a time, with the newest news.
        notice_->setText(text);
        notice_->raise();
        return;
    }
    notice_ = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    notice_->setAttribute(Qt::WA_DeleteOnClose);
    // Over this window, which it keeps from the mouse and the keyboard until
    // it is closed; the event loop, and with it polling, goes on.
    notice_->open();
}

void MainWindow::SetTimerInterval(int ms)
{
    timer2_.setInterval(ms);
}

int MainWindow::TimerInterval() const
{
    return timer2_.interval();
}

void MainWindow::SetTimerEnabled(bool on)
{
    if (on) {
        timer2_.start();
    } else {
        timer2_.stop();
    }
}

bool MainWindow::TimerEnabled() const
{
    return timer2_.isActive();
}

}  // namespace tq::ui
