// SPDX-License-Identifier: GPL-3.0-or-later
#include "form/polling.h"

#include <cmath>
#include <cstdint>

#include <QCoreApplication>

#include "form/measurement_query.h"
#include "form/numeric_text.h"
#include "form/panel.h"
#include "link/port.h"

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

// How long `bytes` take on the line at its settings.
std::chrono::microseconds WireTime(const link::Port& port, int bytes)
{
    link::LineSettings line;
    if (!link::ParseLineSettings(port.Settings(), &line) || line.rate <= 0) {
        line.rate = 9600;
    }
    const double bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    return std::chrono::microseconds(
        static_cast<std::int64_t>(std::ceil(bytes * bits * 1e6 / line.rate)));
}

// Whether a tick is to wait for a reply that has begun arriving: part of it
// is buffered, less than the receive threshold set for it, and bytes have
// come within the time the whole reply takes on the line.
bool ReplyArriving(WindowVariables& var, link::Port& port,
                   std::chrono::steady_clock::time_point now)
{
    const int threshold = port.RThreshold();
    const int buffered = port.PortOpen() && threshold > 1 ? port.InBufferCount() : 0;
    if (buffered <= 0 || buffered >= threshold) {
        var.PutOffBytes = -1;
        return false;
    }
    if (buffered != var.PutOffBytes) {
        var.PutOffBytes = buffered;
        var.PutOffQuietSince = now;
    }
    if (now - var.PutOffQuietSince >= WireTime(port, threshold)) {
        // The rest is not coming.
        var.PutOffBytes = -1;
        return false;
    }
    return true;
}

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

TickOutcome Timer2_Timer(Panel& panel, link::Port& port, std::chrono::steady_clock::time_point now)
{
    WindowVariables& var = panel.Var();
    // A tick falling due while a message box is open (this tick's query's, or
    // one a click opened) is dropped: re-entering would stack one more box at
    // every period.
    if (var.TickRunning || var.BoxesOpen > 0) {
        return TickOutcome::Dropped;
    }
    if (ReplyArriving(var, port, now)) {
        var.TickPutOff = true;
        return TickOutcome::PutOff;
    }
    // A put-off tick that runs now is that period's: the next one comes a
    // whole period later, not straight after it into the next reply.
    if (var.TickPutOff) {
        var.TickPutOff = false;
        if (panel.TimerEnabled()) {
            panel.SetTimerEnabled(true);
        }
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
        return TickOutcome::Ran;
    }
    if (!(counter >= 0)) {
        counter = 0;
    }
    panel.SetText(Field::lblCounter, QString::number(static_cast<int>(counter) + 1));

    const TickGuard guard(var);
    comDoOnce_Click(panel, port);
    return TickOutcome::Ran;
}

}  // namespace tq::form
