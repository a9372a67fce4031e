// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

#include "ui/language.h"
#include "window_fixture.h"

// The window's controls keep their size whatever the language: every text
// must fit the control that shows it, as drawn in the window's own fonts.
// A longer translation is shortened, never the control widened.

namespace {

// Where a caption's frame draws it: a little in from the left, padded.
constexpr int kCaptionIndent = 6;
constexpr int kCaptionPadding = 2;

struct Misfit
{
    QString control;
    QString text;
    QString why;
};

std::string Describe(const std::vector<Misfit>& misfits)
{
    std::string out;
    for (const Misfit& m : misfits) {
        out += (m.control + QStringLiteral(" \"") + m.text + QStringLiteral("\": ") + m.why)
                   .toStdString() +
               "\n";
    }
    return out;
}

QString NameOf(const QWidget* w)
{
    QString name = w->objectName();
    for (const QWidget* p = w->parentWidget(); p && p->parentWidget(); p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            return p->objectName() + QLatin1Char('/') +
                   (name.isEmpty() ? QStringLiteral("label") : name);
        }
    }
    return name;
}

class TextFitTest : public WindowTest, public ::testing::WithParamInterface<Language>
{
protected:
    void TearDown() override
    {
        window_.reset();
        UseLanguage(Language::Chinese);
    }

    void CheckLabel(const QLabel* label)
    {
        const QString text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull()) {
            return;
        }
        const QFontMetrics metrics(label->font());
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            const QRect used =
                metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), text);
            if (used.width() > room.width() || used.height() > room.height()) {
                misfits_.push_back({NameOf(label), text,
                                    QStringLiteral("needs %1x%2, has %3x%4")
                                        .arg(used.width())
                                        .arg(used.height())
                                        .arg(room.width())
                                        .arg(room.height())});
            }
            return;
        }
        const int width = metrics.horizontalAdvance(text);
        if (width > room.width() || metrics.height() > label->height()) {
            misfits_.push_back({NameOf(label), text,
                                QStringLiteral("needs %1x%2, has %3x%4")
                                    .arg(width)
                                    .arg(metrics.height())
                                    .arg(room.width())
                                    .arg(label->height())});
        }
        // A caption may run under a control laid over it (the address
        // change's fields sit in the gap of its caption); its words, as
        // painted, must not.
        const QRect line = QStyle::alignedRect(Qt::LeftToRight, label->alignment(),
                                               QSize(width, metrics.height()), label->geometry());
        static const QRegularExpression words(QStringLiteral("\\S+"));
        for (QRegularExpressionMatchIterator it = words.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch word = it.next();
            QRect ink =
                metrics.tightBoundingRect(word.captured())
                    .translated(
                        line.x() + metrics.horizontalAdvance(text.left(word.capturedStart())),
                        line.y() + metrics.ascent());
            // Down to the baseline: a descent ("(ms)") may touch the frame of
            // the control below, as in the window's Chinese captions.
            ink.setBottom(std::min(ink.bottom(), line.y() + metrics.ascent() - 1));
            for (const QObject* o : label->parentWidget()->children()) {
                const auto* other = qobject_cast<const QWidget*>(o);
                if (!other || other == label || qobject_cast<const QLabel*>(other)) {
                    continue;
                }
                if (other->geometry().intersects(ink)) {
                    misfits_.push_back({NameOf(label), text,
                                        QStringLiteral("\"%1\" runs under %2")
                                            .arg(word.captured(), NameOf(other))});
                }
            }
        }
    }

    void CheckButton(const QPushButton* button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = button->rect();
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        const int width = metrics.horizontalAdvance(button->text());
        // The height against the whole button: its frame may lie over the
        // text's descent, as in the window's short buttons.
        if (width > room.width() || metrics.height() > button->height()) {
            misfits_.push_back({NameOf(button), button->text(),
                                QStringLiteral("needs %1x%2, has %3x%4")
                                    .arg(width)
                                    .arg(metrics.height())
                                    .arg(room.width())
                                    .arg(button->height())});
        }
    }

    void CheckFrame(const QGroupBox* frame)
    {
        const int width = kCaptionIndent + 2 * kCaptionPadding +
                          QFontMetrics(frame->font()).horizontalAdvance(frame->title());
        if (width > frame->width()) {
            misfits_.push_back({frame->objectName(), frame->title(),
                                QStringLiteral("needs %1, has %2").arg(width).arg(frame->width())});
        }
    }

    std::vector<Misfit> misfits_;
};

TEST_P(TextFitTest, EveryTextFitsItsControl)
{
    ASSERT_TRUE(UseLanguage(GetParam()));
    Create();
    window_->show();
    int checked = 0;
    for (const QLabel* label : window_->findChildren<QLabel*>()) {
        CheckLabel(label);
        ++checked;
    }
    for (const QPushButton* button : window_->findChildren<QPushButton*>()) {
        CheckButton(button);
        ++checked;
    }
    for (const QGroupBox* frame : window_->findChildren<QGroupBox*>()) {
        CheckFrame(frame);
        ++checked;
    }
    EXPECT_GE(checked, 40);
    EXPECT_TRUE(misfits_.empty()) << Describe(misfits_);
}

// The checks themselves: a text one character too long for its control is
// found, in each kind of control.
TEST_P(TextFitTest, FindsATextTooWideForItsControl)
{
    ASSERT_TRUE(UseLanguage(GetParam()));
    Create();
    auto* button = window_->findChild<QPushButton*>(QStringLiteral("cmdStopOnce"));
    button->setText(button->text() + QStringLiteral("停止停止"));
    CheckButton(button);
    auto* frame = window_->findChild<QGroupBox*>(QStringLiteral("Frame6"));
    frame->setTitle(frame->title() + QString(40, QLatin1Char('x')));
    CheckFrame(frame);
    // The address change's caption with its second word pushed under the
    // field that follows it.
    QLabel* caption = window_->findChild<QGroupBox*>(QStringLiteral("Frame12"))
                          ->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)
                          .value(0);
    ASSERT_NE(caption, nullptr);
    caption->setText(QStringLiteral("xx   yy"));
    CheckLabel(caption);
    ASSERT_EQ(misfits_.size(), 3u) << Describe(misfits_);
    EXPECT_EQ(misfits_[2].why, QStringLiteral("\"yy\" runs under Frame12/txtSetID(0)"));
}

INSTANTIATE_TEST_SUITE_P(Window, TextFitTest,
                         ::testing::Values(Language::Chinese, Language::English),
                         [](const auto& p) { return LanguageCode(p.param).toStdString(); });

}  // namespace
