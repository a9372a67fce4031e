#include "form/polling.h"

#include <cmath>

#include <QCoreApplication>

#include "form/measurement_query.h"
#include "form/numeric_text.h"
#include "form/panel.h"

namespace tq::form {

namespace {

constexpr double kShortestPeriod = 50;
constexpr double kLongestPeriod = 60000;
// The poll counter starts again from 0 once it has passed this.
constexpr double kCounterWrap = 65535;

// Marks a tick's query as running for as long as it lasts.
class TickGuard
{
public:
    explicit TickGuard(WindowVariables& var) : var_(var)
    {
        var_.TickRunning = true;
    }
    ~TickGuard()
    {
        var_.TickRunning = false;
    }
    TickGuard(const TickGuard&) = delete;
    TickGuard& operator=(const TickGuard&) = delete;

private:
    WindowVariables& var_;
};

}  // namespace

void cmdOneM_Click(Panel& panel)
{
    // The counters start over even when the period is then refused.
    panel.SetText(Field::lblCounter, QStringLiteral("1"));
    panel.Var().ErrCount = 1;
    panel.SetText(Field::lblErrCounter, QStringLiteral("1"));

    const QString period = panel.Text(Field::txtTimerSet);
    // The two messages name different lower bounds; the one enforced is 50.
    // Both texts are kept as the operators know them.
    if (!IsNumeric(period)) {
        panel.MsgBox(QCoreApplication::translate(
            "Form", "你输入的定时时长格式有误，应该为数字，值范围为100-60000!"));
        return;
    }
    if (!InRange(IntegerPart(period), kShortestPeriod, kLongestPeriod)) {
        panel.MsgBox(QCoreApplication::translate(
            "Form", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"));
        return;
    }
    // The integer part is at most 60000, so the rounded period is at most 60001.
    panel.SetTimerInterval(static_cast<int>(*Rounded(period)));
    panel.SetTimerEnabled(true);
}

void cmdStopOnce_Click(Panel& panel)
{
    panel.SetTimerEnabled(false);
}

void Timer2_Timer(Panel& panel, link::Port& port)
{
    WindowVariables& var = panel.Var();
    // A tick falling due while a message box is open (this tick's query's, or
    // one a click opened) is dropped: re-entering would stack one more box at
    // every period.
    if (var.TickRunning || var.BoxesOpen > 0) {
        return;
    }
    if (!IsNumeric(panel.Text(Field::txtDataLength))) {
        panel.SetText(Field::txtDataLength, QStringLiteral("1"));
    }
    // Only this handler and polling start write the counter, so it holds a
    // count from 0 up; anything else counts as 0.
    double counter = IntegerPart(panel.Text(Field::lblCounter)).value_or(0);
    if (counter > kCounterWrap) {
        counter = 0;
        panel.SetText(Field::lblCounter, QStringLiteral("0"));
    }
    if (!var.CommOK) {
        return;
    }
    if (!(counter >= 0)) {
        counter = 0;
    }
    panel.SetText(Field::lblCounter, QString::number(static_cast<int>(counter) + 1));

    const TickGuard guard(var);
    comDoOnce_Click(panel, port);
}

}  // namespace tq::form
