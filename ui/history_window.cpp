// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/history_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionHeader>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QValueAxis>

#include "ui/history_texts.h"
#include "ui/traffic_model.h"

namespace tq::ui {

namespace {

// Often enough to look live, seldom enough that 50 ms polling costs one
// update for ten replies: each look at a table that follows its newest row
// scrolls the table and the rows under it, works out its geometry again and
// flushes what it painted, whatever the rows it adds, and at four looks a
// second that was as much as painting the rows themselves.
constexpr auto kRefresh = std::chrono::milliseconds(500);
// A line holds at most about this many points; more are thinned out.
constexpr std::size_t kMaxPoints = 2000;
// A look at the history repaints the table, which takes milliseconds: done
// while a request is out, or just before the next one goes, it would hold up
// a reply's readings in the main window. So it is put off, a little at a
// time, to just after a reply, when the line is quiet until the next
// request; or to when no request has gone out for a while. Never for longer
// than kMaxDeferral, though, whatever the traffic.
constexpr auto kPolling = std::chrono::milliseconds(100);
constexpr auto kJustAfterReply = std::chrono::milliseconds(10);
constexpr auto kMaxDeferral = std::chrono::milliseconds(150);
// How often the timer's looks write the summary.
constexpr auto kSummaryEvery = std::chrono::seconds(1);
// How long the timer's looks may leave the trend as it was drawn, at most.
constexpr auto kTrendAtLeast = std::chrono::milliseconds(1000);
// The time axis moves on in steps of this fraction of its span.
constexpr qint64 kTimeAxisSteps = 20;
// Beyond this many pieces of line, breaks are no longer drawn.
constexpr std::size_t kMaxSegments = 200;

// The trend's ranges in seconds, as HistoryTexts::Ranges names them; 0 is all.
constexpr int kRanges[] = {60, 300, 600, 1800, 3600, 6 * 3600, 24 * 3600, 0};
constexpr int kDefaultRange = 2;

const QColor kTemperatureColour(200, 40, 40);
const QColor kHumidityColour(30, 90, 200);

QPushButton* Button(const char* name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QString Ms(const std::optional<std::chrono::microseconds>& t)
{
    return t ? QString::number(t->count() / 1000.0, 'f', 1) : QStringLiteral("-");
}

qint64 MsSinceEpoch(std::chrono::system_clock::time_point wall)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

// The traffic table. Qt's table view lays out and repaints everything it
// shows whenever its count of rows changes; here rows only ever come at the
// end (until the table starts again), so when rows are added only they are
// painted, and what scrolling to them brings into sight. Rows taken away
// (the record dropping its oldest) go the view's own way.
// Its grid lines are filled in here, on the pixels the view leaves between
// its cells, where the view itself would draw them: the view strokes each as
// a line with a pen, a pixel at a time, which took a fifth of painting the
// rows a look adds.
class TrafficTable final : public QTableView
{
public:
    explicit TrafficTable(QWidget* parent) : QTableView(parent)
    {
        if (disconnect(verticalHeader(), SIGNAL(sectionCountChanged(int, int)), this,
                       SLOT(rowCountChanged(int, int)))) {
            connect(verticalHeader(), &QHeaderView::sectionCountChanged, this,
                    [this](int was, int now) { RowCountChanged(was, now); });
        }
        // The view still leaves the grid's pixels between its cells (the
        // grid is shown), but strokes nothing there.
        setGridStyle(Qt::NoPen);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        if (!showGrid() || model() == nullptr || model()->rowCount() == 0 ||
            model()->columnCount() == 0) {
            return;
        }
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QColor colour = QColor::fromRgba(
            static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
        const QHeaderView* rows = verticalHeader();
        const QHeaderView* columns = horizontalHeader();
        const bool rightToLeft = isRightToLeft();
        // The last pixel of the table's contents, as the view bounds its
        // cells.
        const int right = columns->length() - columns->offset() - (rightToLeft ? 0 : 1);
        const int bottom = rows->length() - rows->offset() - 1;
        QPainter painter(viewport());
        for (QRect dirty : event->region()) {
            dirty.setBottom(std::min(dirty.bottom(), bottom));
            if (rightToLeft) {
                dirty.setLeft(std::max(dirty.left(), viewport()->width() - right));
            } else {
                dirty.setRight(std::min(dirty.right(), right));
            }
            if (!dirty.isValid()) {
                continue;
            }
            int first = rows->visualIndexAt(dirty.top());
            int last = rows->visualIndexAt(dirty.bottom());
            if (last == -1) {
                last = rows->count() - 1;
            }
            if (first == -1 || first > last) {
                continue;
            }
            for (int v = first; v <= last; ++v) {
                const int row = rows->logicalIndex(v);
                if (!rows->isSectionHidden(row)) {
                    const int y = rowViewportPosition(row) + rowHeight(row) - 1;
                    painter.fillRect(QRect(dirty.left(), y, dirty.width(), 1), colour);
                }
            }
            int from = columns->visualIndexAt(dirty.left());
            int to = columns->visualIndexAt(dirty.right());
            if (rightToLeft) {
                std::swap(from, to);
            }
            if (from == -1) {
                from = 0;
            }
            if (to == -1) {
                to = columns->count() - 1;
            }
            for (int v = from; v <= to; ++v) {
                const int column = columns->logicalIndex(v);
                if (!columns->isSectionHidden(column)) {
                    const int x = columnViewportPosition(column) +
                                  (rightToLeft ? 0 : columnWidth(column) - 1);
                    painter.fillRect(QRect(x, dirty.top(), 1, dirty.height()), colour);
                }
            }
        }
    }

private:
    void RowCountChanged(int was, int now)
    {
        if (was == 0 || now <= was) {
            rowCountChanged(was, now);
            return;
        }
        updateGeometries();
        const int top = rowViewportPosition(was);
        const int height = viewport()->height();
        if (top < height) {
            viewport()->update(QRect(0, std::max(0, top), viewport()->width(), height - top));
        }
    }
};

// The traffic table's scroll bar, repainted only when its look changes.
// Following the newest row moves its value at every look, but over
// thousands of rows the handle stays on the same pixels, and a repaint of
// the bar then shows nothing new. Its look: where the handle is, and whether
// it stands at either end (the arrows are drawn disabled there).
// It is judged once the look is over, not at each change: rows added first
// widen the range, with the value still at the old end (the handle a pixel
// up, no longer at the end), and only then does following the newest row
// move the value to the new end, back to the look painted. A repaint of the
// bar is one of everything behind it (the window, the tab's frame, the
// table's), since the bar is not opaque.
class SteadyScrollBar final : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        if ((change == SliderValueChange || change == SliderRangeChange) && painted_) {
            if (!judging_) {
                judging_ = true;
                // Before the repaint of what the look changed: that waits
                // for the posted events of lower priority.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        judging_ = false;
                        if (painted_ && LookNow() != *painted_) {
                            QScrollBar::sliderChange(SliderValueChange);
                        }
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        painted_ = LookNow();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look LookNow() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {
            style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
    }

    std::optional<Look> painted_;
    bool judging_ = false;
};

// The traffic table's column header, measured in its own font. Qt's header
// measures every section in bold, the look of a highlighted section, which
// loads the bold faces (some 3 MiB of CJK font mapped) the moment the table
// is given its model, though they are drawn only once rows are selected.
// Bold and regular share their line height, so the header's height, all
// that its measure sets here (the columns have widths of their own), is the
// same; the bold faces come in when they are first drawn.
class ColumnHeader final : public QHeaderView
{
public:
    // As the table's own header is set up.
    explicit ColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(true);
        setHighlightSections(true);
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        ensurePolished();
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.section = logicalIndex;
        opt.fontMetrics = fontMetrics();
        opt.text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        if (isSortIndicatorShown()) {
            opt.sortIndicator = QStyleOptionHeader::SortDown;
        }
        return style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this);
    }
};

// Draws a cell's text from a cache of texts laid out once: most cells of a
// polled table show texts that come again and again (the request, the reply
// while the readings hold, the states), and laying text out is most of what
// painting a row costs. A text that does not fit is drawn the usual way,
// elided.
// Drawing the glyphs of a text that was laid out is most of the rest (each
// glyph blended into the background): a text seen again in a plain cell
// (nothing selected, hovered or focused there, so that nothing is under the
// text but the table's background) is drawn once into an image of the
// table's own pixel format on that background, and from then on copied.
// The copy holds the same pixels the glyphs would have made: the same
// glyphs at the same fraction of a pixel, blended into the same colour. The
// image spans the cell's height and a pixel beyond the text on either side;
// a text whose glyphs reach the image's edge is drawn as glyphs always.
class CachedTextDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        const QRect r = opt.rect.adjusted(margin, 0, -margin, 0);
        const Clock* clock = nullptr;
        Laid* laidOut = LaidOut(opt.text, opt.font, &clock);
        const QSizeF size = clock ? clock->size : laidOut->text.size();
        if (!(opt.features & QStyleOptionViewItem::HasDisplay) || size.width() > r.width() ||
            opt.features & QStyleOptionViewItem::HasDecoration) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const Qt::Alignment h = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        qreal x = r.left();
        if (h & Qt::AlignRight) {
            x = r.right() + 1 - size.width();
        } else if (h & Qt::AlignHCenter) {
            x = r.left() + (r.width() - size.width()) / 2;
        }
        const qreal y = r.top() + (r.height() - size.height()) / 2;
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : opt.state & QStyle::State_Active   ? QPalette::Normal
                                                                              : QPalette::Inactive;
        const QColor pen = opt.palette.color(
            group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
        if (laidOut && laidOut->seen++ > 0 &&
            Copied(painter, opt, style, *laidOut, QPointF(x, y), pen)) {
            return;
        }
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, w);
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(pen);
        if (clock) {
            QGlyphRun run = clock->run;
            run.setGlyphIndexes(clock->font.glyphIndexesForString(opt.text));
            painter->drawGlyphRun(QPointF(x, y), run);
        } else {
            painter->drawStaticText(QPointF(x, y), laidOut->text);
        }
        painter->restore();
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(opt);
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor = opt.palette.color(
                group, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
        }
    }

private:
    // A clock's text (digits, colons and points, as the times are): each
    // new one would be laid out for the one time it is drawn. Where the
    // font sets such texts the same whatever their digits (every digit as
    // wide, no pair of them kerned), and drawing the glyphs set that way
    // makes the pixels the text laid out makes, a text of the same pattern
    // is drawn with the glyphs of its own digits at the pattern's places.
    struct Clock
    {
        QSizeF size;
        QGlyphRun run;
        QRawFont font;
        bool usable = false;
    };

    const Clock* ClockFor(const QString& text, const QFont& font) const
    {
        if (text.size() < 2 || text.size() > 32) {
            return nullptr;
        }
        QString pattern = text;
        for (QChar& c : pattern) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                c = QLatin1Char('0');
            } else if (c != QLatin1Char(':') && c != QLatin1Char('.')) {
                return nullptr;
            }
        }
        if (font != clockFont_) {
            clocks_.clear();
            clockFont_ = font;
        }
        auto it = clocks_.find(pattern);
        if (it == clocks_.end()) {
            it = clocks_.insert(pattern, MakeClock(pattern, font));
        }
        return it->usable ? &*it : nullptr;
    }

    static QGlyphRun RunOf(const QString& text, const QFont& font)
    {
        QTextLayout layout(text, font);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        return runs.size() == 1 ? runs.front() : QGlyphRun();
    }

    // The text drawn as laid out, or as `run` sets it where given; and its
    // size as laid out.
    static QImage Drawn(const QString& text, const QFont& font, const QGlyphRun* run,
                        QSizeF* size = nullptr)
    {
        QImage image(200, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        const QPointF at(3.5, 2.5);
        if (run) {
            p.drawGlyphRun(at, *run);
        } else {
            QStaticText t(text);
            t.setTextFormat(Qt::PlainText);
            t.prepare(QTransform(), font);
            p.drawStaticText(at, t);
            if (size) {
                *size = t.size();
            }
        }
        return image;
    }

    static Clock MakeClock(const QString& pattern, const QFont& font)
    {
        Clock clock;
        QStaticText t(pattern);
        t.setTextFormat(Qt::PlainText);
        t.prepare(QTransform(), font);
        clock.size = t.size();
        clock.run = RunOf(pattern, font);
        clock.font = clock.run.rawFont();
        if (clock.run.glyphIndexes().size() != pattern.size() || !clock.font.isValid()) {
            return clock;
        }
        // Every digit set at the same places, and as drawn from its text.
        for (char d = '0'; d <= '9'; ++d) {
            QString text = pattern;
            text.replace(QLatin1Char('0'), QLatin1Char(d));
            QGlyphRun run = RunOf(text, font);
            if (run.positions() != clock.run.positions()) {
                return clock;
            }
            run = clock.run;
            run.setGlyphIndexes(clock.font.glyphIndexesForString(text));
            QSizeF size;
            if (Drawn(text, font, &run) != Drawn(text, font, nullptr, &size) ||
                size != clock.size) {
                return clock;
            }
        }
        // No pair kerned.
        const QString all = QStringLiteral("0123456789:.");
        for (QChar a : all) {
            const qreal advance =
                RunOf(QString(a) + QLatin1Char('0'), font).positions().value(1).x();
            for (QChar b : all) {
                const QList<QPointF> p = RunOf(QString(a) + b, font).positions();
                if (p.size() != 2 || p[1].x() != advance) {
                    return clock;
                }
            }
        }
        clock.usable = true;
        return clock;
    }

    // A text laid out, how often it was drawn, and its images: one for each
    // way it has been drawn (colours, fraction of a pixel, cell height).
    struct Image
    {
        quint64 key = 0;
        QRgb pen = 0;
        QRgb background = 0;
        QImage::Format format = QImage::Format_Invalid;
        QPoint offset;  // of the image from the pixel the text starts in
        QImage pixels;  // none where the glyphs reach the image's edge
    };
    struct Laid
    {
        QStaticText text;
        int seen = 0;
        std::vector<Image> images;
    };

    // The text as drawn before, laid out; none the first times a clock's
    // text is drawn (they are counted, for it to be laid out if it comes
    // again).
    Laid* LaidOut(const QString& text, const QFont& font, const Clock** clock) const
    {
        // Bounded: the texts of times and response times keep coming new;
        // a few screens of them are kept, and images of texts that come
        // again up to a bound on their bytes. A clock's text is only
        // counted, apart, until it has been seen three times: each time
        // shown is drawn once or twice (again when its row changes), and
        // kept with the rest the times would fill the cache a few times a
        // minute, each time laying out and drawing again all the texts that
        // do come again.
        if (font != font_ || laid_.size() > 512 || imageBytes_ > kImageBytes) {
            laid_.clear();
            clocksSeen_.clear();
            imageBytes_ = 0;
            font_ = font;
        }
        auto it = laid_.find(text);
        if (it == laid_.end()) {
            if (const Clock* c = ClockFor(text, font)) {
                if (clocksSeen_.size() > 512) {
                    clocksSeen_.clear();
                }
                if (++clocksSeen_[text] < 3) {
                    *clock = c;
                    return nullptr;
                }
            }
            it = laid_.insert(text, Laid{QStaticText(text), 0, {}});
            it->text.setTextFormat(Qt::PlainText);
            it->text.prepare(QTransform(), font);
        }
        return &*it;
    }

    // Copies the text's image into a plain cell; false where the cell is not
    // plain, or its pixels are not an image's (another device, pixels of
    // another size), or the glyphs cannot be copied.
    bool Copied(QPainter* painter, const QStyleOptionViewItem& opt, QStyle* style, Laid& laid,
                QPointF at, const QColor& pen) const
    {
        constexpr QStyle::State kMarked = QStyle::State_Selected | QStyle::State_HasFocus |
                                          QStyle::State_MouseOver | QStyle::State_Editing;
        const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
        if (opt.state & kMarked || opt.backgroundBrush.style() != Qt::NoBrush ||
            opt.features & QStyleOptionViewItem::Alternate || view == nullptr ||
            opt.checkState != Qt::Unchecked ||
            opt.features & QStyleOptionViewItem::HasCheckIndicator || !PanelEmpty(style, opt)) {
            return false;
        }
        // The background: what the view's viewport is filled with.
        const QWidget* viewport = view->viewport();
        if (!viewport->autoFillBackground()) {
            return false;
        }
        const QBrush background = viewport->palette().brush(viewport->backgroundRole());
        if (background.style() != Qt::SolidPattern || !background.isOpaque()) {
            return false;
        }
        QPaintEngine* engine = painter->paintEngine();
        if (engine == nullptr || engine->type() != QPaintEngine::Raster ||
            engine->paintDevice() == nullptr ||
            engine->paintDevice()->devType() != QInternal::Image ||
            painter->device()->devicePixelRatio() != 1.0 || painter->opacity() != 1.0 ||
            painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
            return false;
        }
        const QTransform to = painter->deviceTransform();
        if (to.type() > QTransform::TxTranslate || to.dx() != std::floor(to.dx()) ||
            to.dy() != std::floor(to.dy())) {
            return false;
        }
        const QImage::Format format = static_cast<QImage*>(engine->paintDevice())->format();
        // The image: the cell's height, a pixel beyond the text either side.
        const QPoint start(static_cast<int>(std::floor(at.x())), opt.rect.top());
        const QRect span =
            QRect(QPoint(start.x() - 1, opt.rect.top()),
                  QPoint(static_cast<int>(std::ceil(at.x() + laid.text.size().width())),
                         opt.rect.bottom()))
                .intersected(opt.rect);
        const QPointF within = at - QPointF(span.topLeft());
        // The fraction of a pixel the glyphs start at, and where they stand
        // in the image, in 1/64 pixel.
        const auto key = static_cast<quint64>(std::lround(within.x() * 64)) << 48 |
                         static_cast<quint64>(std::lround(within.y() * 64)) << 32 |
                         static_cast<quint64>(span.width()) << 16 |
                         static_cast<quint64>(span.height());
        const QRgb penRgb = pen.rgba();
        const QRgb backgroundRgb = background.color().rgba();
        Image* image = nullptr;
        for (Image& i : laid.images) {
            if (i.key == key && i.pen == penRgb && i.background == backgroundRgb &&
                i.format == format) {
                image = &i;
                break;
            }
        }
        if (image == nullptr) {
            laid.images.push_back(
                Draw(laid.text, opt.font, pen, background.color(), format, span.size(), within));
            image = &laid.images.back();
            image->key = key;
            imageBytes_ += static_cast<std::size_t>(image->pixels.sizeInBytes());
        }
        if (image->pixels.isNull()) {
            return false;
        }
        painter->drawImage(span.topLeft(), image->pixels);
        return true;
    }

    static Image Draw(const QStaticText& text, const QFont& font, const QColor& pen,
                      const QColor& background, QImage::Format format, QSize size, QPointF at)
    {
        Image image;
        image.pen = pen.rgba();
        image.background = background.rgba();
        image.format = format;
        QImage pixels(size, format);
        if (pixels.isNull()) {
            return image;
        }
        pixels.fill(background);
        QPainter p(&pixels);
        p.setFont(font);
        p.setPen(pen);
        p.drawStaticText(at, text);
        p.end();
        // Glyphs that reach the edge might have been cut off by it.
        const QRgb plain = pixels.pixel(0, 0);
        const int right = pixels.width() - 1;
        const int bottom = pixels.height() - 1;
        for (int y = 0; y <= bottom; ++y) {
            if (pixels.pixel(0, y) != plain || pixels.pixel(right, y) != plain) {
                return image;
            }
        }
        for (int x = 0; x <= right; ++x) {
            if (pixels.pixel(x, 0) != plain || pixels.pixel(x, bottom) != plain) {
                return image;
            }
        }
        image.pixels = pixels;
        return image;
    }

    // Whether the style paints nothing as the panel of an item in this
    // state, found out once by painting one into a scrap image.
    bool PanelEmpty(QStyle* style, const QStyleOptionViewItem& opt) const
    {
        if (style != panelStyle_) {
            panelEmpty_.clear();
            panelStyle_ = style;
        }
        const auto key = static_cast<quint64>(opt.state.toInt()) << 32 |
                         static_cast<quint64>(opt.features.toInt()) << 16 |
                         static_cast<quint64>(opt.rect.height());
        auto it = panelEmpty_.find(key);
        if (it == panelEmpty_.end()) {
            QImage scrap(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
            scrap.fill(Qt::transparent);
            QStyleOptionViewItem o = opt;
            o.rect = scrap.rect();
            {
                QPainter p(&scrap);
                style->drawPrimitive(QStyle::PE_PanelItemViewItem, &o, &p, opt.widget);
            }
            bool empty = true;
            for (int y = 0; y < scrap.height() && empty; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(scrap.constScanLine(y));
                empty = std::all_of(line, line + scrap.width(), [](QRgb p) { return p == 0; });
            }
            it = panelEmpty_.insert(key, empty);
        }
        return *it;
    }

    mutable QHash<QString, Clock> clocks_;
    mutable QFont clockFont_;
    static constexpr std::size_t kImageBytes = 1024 * 1024;
    mutable QHash<QString, Laid> laid_;
    mutable QHash<QString, int> clocksSeen_;
    mutable QFont font_;
    mutable std::size_t imageBytes_ = 0;
    mutable QHash<quint64, bool> panelEmpty_;
    mutable const QStyle* panelStyle_ = nullptr;
};

// A one-line label whose text changes at every look: its size does not
// follow its text, so that a new text does not lay out the page again (its
// width is the page's; its height is a line's).
// Its text can be selected, as the window's other texts: that takes Qt's
// text control, which lays each new text out as a document and paints it as
// one, several times what the label's own drawing of the line costs (a
// sixth of all the open window cost beside the closed one). So it is taken
// while the pointer is over the label, and kept while some of its text is
// selected or its menu is open; it is given back at the next text after.
// A new text starts the control's text afresh, which ends a selection: while
// one is being dragged out, or is held where it can be copied (the label has
// the keyboard focus, or its menu is open), the label keeps the text it has
// and takes the newest once the selection is over.
class LineLabel final : public QLabel
{
public:
    explicit LineLabel(QWidget* parent) : QLabel(parent) {}
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        return {0, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
    }
    QSize minimumSizeHint() const override
    {
        return sizeHint();
    }
    void SetLine(const QString& text)
    {
        if (dragging_ || (hasSelectedText() && (hasFocus() || QApplication::activePopupWidget()))) {
            return;
        }
        if (textInteractionFlags() != Qt::NoTextInteraction && !underMouse() &&
            !hasSelectedText() && QApplication::activePopupWidget() == nullptr) {
            setTextInteractionFlags(Qt::NoTextInteraction);
        }
        setText(text);
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        QLabel::enterEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        dragging_ = event->button() == Qt::LeftButton;
        QLabel::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            dragging_ = false;
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    bool dragging_ = false;
};

// Holds a one-line label, which fills it, out of reach of the page's layout.
// A label given a new text asks its parent's layout to lay the page out
// again, in case its size changed; the page's layout then asks the tab
// widget's pages, and the tab widget answers by repainting itself and all it
// holds: the whole window, at every new summary. Here the request ends at
// the box, which has no layout, and whose size does not follow the text.
class LineBox final : public QWidget
{
public:
    explicit LineBox(QWidget* parent) : QWidget(parent), label_(new LineLabel(this)) {}
    LineLabel* Label() const
    {
        return label_;
    }
    QSize sizeHint() const override
    {
        return label_->sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        return label_->minimumSizeHint();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        label_->setGeometry(rect());
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // The label's font, and so its height, is the box's.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            updateGeometry();
        }
    }

private:
    LineLabel* label_;
};

}  // namespace

HistoryWindow::HistoryWindow(link::TrafficHistory& history)
    : QWidget(nullptr, Qt::Window), history_(history)
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(HistoryTexts::WindowTitle());
    // The program ends with its main window, whether this one is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabHistory"));
    tabs_->addTab(BuildTrafficTab(), HistoryTexts::TrafficTab());
    tabs_->addTab(BuildTrendTab(), HistoryTexts::TrendTab());

    record_ = Button("cmdRecord", HistoryTexts::MenuRecord(), this);
    stopRecording_ = Button("cmdStopRecord", HistoryTexts::StopRecording(), this);
    recording_ = new QLabel(this);
    recording_->setObjectName(QStringLiteral("lblRecording"));
    recording_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(record_, &QPushButton::clicked, this, [this] { ChooseRecordingFile(); });
    connect(stopRecording_, &QPushButton::clicked, this, [this] {
        history_.csv.Close();
        RefreshRecording();
    });
    auto* recordRow = new QHBoxLayout;
    recordRow->addWidget(record_);
    recordRow->addWidget(stopRecording_);
    recordRow->addWidget(recording_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_, 1);
    layout->addLayout(recordRow);
    resize(900, 560);

    refresh_.setObjectName(QStringLiteral("tmrHistory"));
    refresh_.setInterval(
        static_cast<int>(std::chrono::milliseconds(kRefresh + kMaxDeferral).count()));
    connect(&refresh_, &QTimer::timeout, this, [this] { Tick(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { Refresh(); });
    refresh_.start();
    Refresh();
}

HistoryWindow::~HistoryWindow() = default;

QWidget* HistoryWindow::BuildTrafficTab()
{
    auto* page = new QWidget;
    model_ = new TrafficModel(history_.record, this);
    table_ = new TrafficTable(page);
    table_->setObjectName(QStringLiteral("grdTraffic"));
    table_->setHorizontalHeader(new ColumnHeader(table_));
    table_->setModel(model_);
    table_->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, table_));
    table_->setItemDelegate(new CachedTextDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    // Every row as high as the next: nothing is measured per row.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setSectionResizeMode(TrafficModel::Hex, QHeaderView::Stretch);
    table_->setColumnWidth(TrafficModel::Time, 100);
    for (int c : {TrafficModel::Direction, TrafficModel::Address, TrafficModel::Function,
                  TrafficModel::Length}) {
        table_->setColumnWidth(c, 48);
    }
    table_->setColumnWidth(TrafficModel::State, 72);
    table_->setColumnWidth(TrafficModel::Response, 80);
    // Whether the table follows its newest row is the user's choice, made
    // by scrolling: away from the bottom it stays put, back at the bottom
    // it follows again. It is not judged from where the bar stands at a
    // look: the table's height changes under it (the late-reply notice
    // appearing, a scroll bar coming or going, the window resized), which
    // moves the bottom away from a bar nobody touched.
    QScrollBar* bar = table_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_) {
            bar->setValue(maximum);
        }
    });

    pause_ = Button("cmdPause", HistoryTexts::Pause(), page);
    pause_->setCheckable(true);
    clear_ = Button("cmdClear", HistoryTexts::Clear(), page);
    copy_ = Button("cmdCopy", HistoryTexts::Copy(), page);
    saveCsv_ = Button("cmdSaveCsv", HistoryTexts::SaveCsv(), page);
    connect(pause_, &QPushButton::toggled, this, [this](bool on) {
        if (!on) {
            Refresh();
        }
    });
    connect(clear_, &QPushButton::clicked, this, [this] {
        history_.Clear();
        lateNotice_->hide();
        trendRevision_ = ~std::uint64_t{0};
        model_->Update();
        Refresh();
    });
    connect(copy_, &QPushButton::clicked, this, [this] { CopySelected(); });
    connect(saveCsv_, &QPushButton::clicked, this, [this] { SaveCsv(); });

    auto* summaryBox = new LineBox(page);
    summaryBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    summary_ = summaryBox->Label();
    summary_->setObjectName(QStringLiteral("lblSummary"));
    // Its text changes while the traffic goes on: as plain text, in a box
    // whose width is the page's whatever the text (LineBox), so that the
    // page is not laid out, and the window repainted, each time.
    summary_->setTextFormat(Qt::PlainText);
    // At the top, where the text control puts a line taller than the label
    // (the CJK faces' lines are): the same pixels, selectable or not.
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Opaque, so that a new text repaints the label alone, not the tab's
    // frame behind it.
    summary_->setAutoFillBackground(true);

    lateNotice_ = new QLabel(page);
    lateNotice_->setObjectName(QStringLiteral("lblLateNotice"));
    lateNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lateNotice_->setStyleSheet(QStringLiteral("color: #b00000"));
    lateNotice_->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pause_);
    buttons->addWidget(clear_);
    buttons->addWidget(copy_);
    buttons->addWidget(saveCsv_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(table_, 1);
    layout->addWidget(summaryBox);
    layout->addWidget(lateNotice_);
    layout->addLayout(buttons);
    return page;
}

QWidget* HistoryWindow::BuildTrendTab()
{
    trendPage_ = new QWidget;
    QWidget* page = trendPage_;
    range_ = new QComboBox(page);
    range_->setObjectName(QStringLiteral("cboRange"));
    range_->addItems(HistoryTexts::Ranges().split(QLatin1Char(',')));
    range_->setCurrentIndex(kDefaultRange);
    // Another range is drawn at once where the trend is in sight; otherwise
    // when it is next shown.
    connect(range_, &QComboBox::currentIndexChanged, this, [this] {
        if (isVisible() && tabs_->currentIndex() == TrendTab) {
            RefreshTrend();
        }
    });

    auto* top = new QHBoxLayout;
    rangeLabel_ = new QLabel(HistoryTexts::Range(), page);
    top->addWidget(rangeLabel_);
    top->addWidget(range_);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    // The chart comes when the trend is first drawn (BuildChart).
    layout->addStretch(1);
    return page;
}

// The chart is made the first time the trend is drawn, not with the window:
// a window kept on its traffic tab all day then never sets up Qt Charts'
// scene, its items and its theme, nor loads the faces its titles are drawn
// in (the bold CJK face alone maps some 2 MiB).
void HistoryWindow::BuildChart()
{
    if (chart_) {
        return;
    }
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    timeAxis_ = new QDateTimeAxis(chart_);
    timeAxis_->setFormat(QStringLiteral("HH:mm:ss"));
    temperatureAxis_ = new QValueAxis(chart_);
    temperatureAxis_->setTitleText(HistoryTexts::Temperature());
    temperatureAxis_->setLabelsColor(kTemperatureColour);
    humidityAxis_ = new QValueAxis(chart_);
    humidityAxis_->setTitleText(HistoryTexts::Humidity());
    humidityAxis_->setLabelsColor(kHumidityColour);
    // Its texts in the window's own font, as the table's: the chart's theme
    // would draw them in faces of their own, the axis titles bold, and each
    // face opened costs its file's tables and every glyph's pages mapped
    // (the bold CJK face some 2 MiB, and half a MiB more of FreeType's and
    // HarfBuzz's). Set before the axes are added, so that the theme keeps them.
    const QFont text = font();
    chart_->legend()->setFont(text);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(timeAxis_), static_cast<QAbstractAxis*>(temperatureAxis_),
          static_cast<QAbstractAxis*>(humidityAxis_)}) {
        axis->setLabelsFont(text);
        axis->setTitleFont(text);
    }
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(temperatureAxis_, Qt::AlignLeft);
    chart_->addAxis(humidityAxis_, Qt::AlignRight);
    Segment(temperature_.pool, 0, false);
    Segment(humidity_.pool, 0, true);

    chartView_ = new QChartView(chart_, trendPage_);
    chartView_->setObjectName(QStringLiteral("chtTrend"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    auto* layout = static_cast<QVBoxLayout*>(trendPage_->layout());
    // In the place of the stretch that stood for it.
    delete layout->takeAt(layout->count() - 1);
    layout->addWidget(chartView_, 1);
    chartView_->show();
}

// The k-th piece of one reading's line, made when first needed; only the
// first shows in the legend.
QLineSeries* HistoryWindow::Segment(std::vector<QLineSeries*>& pool, std::size_t k, bool humidity)
{
    while (pool.size() <= k) {
        auto* s = new QLineSeries(chart_);
        s->setObjectName(
            QStringLiteral("%1%2")
                .arg(humidity ? QStringLiteral("serHumidity") : QStringLiteral("serTemperature"))
                .arg(pool.size()));
        s->setName(humidity ? HistoryTexts::Humidity() : HistoryTexts::Temperature());
        s->setColor(humidity ? kHumidityColour : kTemperatureColour);
        chart_->addSeries(s);
        s->attachAxis(timeAxis_);
        s->attachAxis(humidity ? humidityAxis_ : temperatureAxis_);
        if (!pool.empty()) {
            for (QLegendMarker* m : chart_->legend()->markers(s)) {
                m->setVisible(false);
            }
        }
        pool.push_back(s);
    }
    return pool[k];
}

void HistoryWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        Retranslate();
    }
    QWidget::changeEvent(event);
}

void HistoryWindow::Retranslate()
{
    setWindowTitle(HistoryTexts::WindowTitle());
    tabs_->setTabText(TrafficTab, HistoryTexts::TrafficTab());
    tabs_->setTabText(TrendTab, HistoryTexts::TrendTab());
    record_->setText(HistoryTexts::MenuRecord());
    stopRecording_->setText(HistoryTexts::StopRecording());
    pause_->setText(HistoryTexts::Pause());
    clear_->setText(HistoryTexts::Clear());
    copy_->setText(HistoryTexts::Copy());
    saveCsv_->setText(HistoryTexts::SaveCsv());
    rangeLabel_->setText(HistoryTexts::Range());
    const QStringList ranges = HistoryTexts::Ranges().split(QLatin1Char(','));
    for (int k = 0; k < range_->count() && k < ranges.size(); ++k) {
        range_->setItemText(k, ranges[k]);
    }
    // A chart not made yet takes its texts when it is made.
    if (chart_) {
        temperatureAxis_->setTitleText(HistoryTexts::Temperature());
        humidityAxis_->setTitleText(HistoryTexts::Humidity());
    }
    for (QLineSeries* s : temperature_.pool) {
        s->setName(HistoryTexts::Temperature());
    }
    for (QLineSeries* s : humidity_.pool) {
        s->setName(HistoryTexts::Humidity());
    }
    model_->Retranslate();
    // The summary and the recording's state are written afresh; hidden, the
    // window writes them when it is shown again.
    Refresh();
    RefreshRecording();
}

void HistoryWindow::ShowTab(Tab tab)
{
    tabs_->setCurrentIndex(tab);
    show();
    raise();
    activateWindow();
    Refresh();
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh_.start();
    if (!beforeSleep_) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
            beforeSleep_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                   [this] { Tick(); });
        }
    }
}

void HistoryWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    refresh_.stop();
    if (beforeSleep_) {
        disconnect(beforeSleep_);
        beforeSleep_ = {};
    }
}

bool HistoryWindow::Quiet(std::chrono::steady_clock::time_point now) const
{
    const link::TrafficRecord& record = history_.record;
    if (!isVisible() || record.Kept() == 0) {
        return true;
    }
    const link::Transaction t = record.At(record.Kept() - 1);
    const bool answered =
        t.state == link::TransactionState::Intact || t.state == link::TransactionState::Damaged;
    return now - t.request.steady >= kPolling ||
           (answered && !t.chunks.empty() && now - t.chunks.back().steady < kJustAfterReply);
}

// Looks are made just before the main thread goes to sleep (aboutToBlock),
// once kRefresh has passed since the last one: having just taken a reply
// in, the thread is awake anyway, so a look costs no wake-up of its own.
// While a request is out, the look waits for its reply or for the line to
// fall quiet, kMaxDeferral at most. The timer stands by for the moments
// nothing else wakes the thread (the traffic stopped, a reply that never
// comes): it is due a deferral after the next look would be, and it starts
// again at every look, so it does not fire while replies keep coming.
void HistoryWindow::Tick()
{
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - lookedAt_;
    if (since < kRefresh || (since < kRefresh + kMaxDeferral && !Quiet(now))) {
        return;
    }
    lookedAt_ = now;
    refresh_.start();
    timedLook_ = true;
    Refresh();
    timedLook_ = false;
}

void HistoryWindow::Refresh()
{
    // Hidden, it has nothing to show; it catches up when shown again.
    if (!isVisible()) {
        return;
    }
    // Only the tab in sight is kept up to date; the other catches up when
    // it is shown.
    const auto now = std::chrono::steady_clock::now();
    if (tabs_->currentIndex() == TrendTab) {
        if (!timedLook_ || TrendDue(now)) {
            trendDrawnAt_ = now;
            RefreshTrend();
        }
        RefreshRecording();
        return;
    }
    if (!pause_->isChecked()) {
        model_->Update();
        if (following_) {
            table_->scrollToBottom();
        }
    }
    // The summary's text takes longer to lay out than the rows a look adds:
    // while the traffic goes on it is written once a second, and at once
    // whenever the window is asked to look.
    if (!timedLook_ || now - summaryAt_ >= kSummaryEvery) {
        summaryAt_ = now;
        const link::TrafficSummary s = history_.record.Summary();
        static_cast<LineLabel*>(summary_)->SetLine(
            HistoryTexts::Summary()
                .arg(s.requests)
                .arg(s.intact)
                .arg(s.damaged)
                .arg(s.incomplete)
                .arg(s.none)
                .arg(s.late)
                .arg(s.dropped)
                .arg(s.stray)
                .arg(s.timed)
                .arg(Ms(s.minimum), Ms(s.median), Ms(s.p99), Ms(s.maximum)));
        // Said once, when replies have kept coming after the next request; it
        // stays until the record is cleared.
        if (s.lateResponse && s.requestGap && lateNotice_->isHidden()) {
            const auto ms = [](std::chrono::microseconds t) { return (t.count() + 500) / 1000; };
            const qint64 response = ms(*s.lateResponse);
            // A tenth more than a reply takes, in whole tens of milliseconds.
            const qint64 suggested = (response * 11 / 10 + 9) / 10 * 10;
            lateNotice_->setText(
                HistoryTexts::LateNotice().arg(response).arg(ms(*s.requestGap)).arg(suggested));
            lateNotice_->show();
        }
    }
    RefreshRecording();
}

// Drawing the trend lays out and strokes its whole line again, however
// little of it is new. A pixel of the plot stands for a second or so of the
// ten minutes shown by default: the looks, four a second, would draw the
// line where it already is. So the timer's looks draw it once the time a
// pixel stands for has passed since it was drawn, and once a second at the
// least; a look the window is asked for draws it at once.
bool HistoryWindow::TrendDue(std::chrono::steady_clock::time_point now) const
{
    if (!chart_ || trendDrawnAt_ == std::chrono::steady_clock::time_point{}) {
        return true;
    }
    const double width = chart_->plotArea().width();
    const qint64 span = timeAxis_->min().msecsTo(timeAxis_->max());
    if (width < 1 || span <= 0) {
        return true;
    }
    const auto pixel = std::chrono::milliseconds(static_cast<qint64>(double(span) / width));
    return now - trendDrawnAt_ >= std::min<std::chrono::milliseconds>(pixel, kTrendAtLeast);
}

HistoryWindow::TrendMark HistoryWindow::MarkOf(const TrendLine& line)
{
    return {line.sizes, line.broken, line.low, line.high, line.any, line.times.size()};
}

// Takes back the points of the newest transactions: pieces begun since are
// emptied, the piece that was growing is cut back.
void HistoryWindow::Restore(TrendLine& line, const TrendMark& mark)
{
    const std::size_t keep = mark.sizes.size();
    for (std::size_t k = line.sizes.size(); k-- > keep;) {
        if (!line.points[k].isEmpty()) {
            line.points[k].clear();
            Change(line, k);
        }
    }
    const std::size_t last = keep - 1;
    if (last < line.sizes.size() && line.sizes[last] > mark.sizes[last]) {
        line.points[last].resize(mark.sizes[last]);
        Change(line, last);
    }
    line.sizes = mark.sizes;
    line.broken = mark.broken;
    line.low = mark.low;
    line.high = mark.high;
    line.any = mark.any;
    line.times.resize(mark.points);
}

void HistoryWindow::Change(TrendLine& line, std::size_t k)
{
    if (line.points.size() <= k) {
        line.points.resize(k + 1);
    }
    if (line.changed.size() <= k) {
        line.changed.resize(k + 1, false);
    }
    line.changed[k] = true;
}

void HistoryWindow::Flush(TrendLine& line)
{
    for (std::size_t k = 0; k < line.changed.size(); ++k) {
        if (line.changed[k]) {
            line.changed[k] = false;
            line.pool[k]->replace(line.points[k]);
        }
    }
}

void HistoryWindow::AddPoint(TrendLine& line, bool humidity, qint64 ms, double value)
{
    if (line.broken && line.sizes.back() > 0 && line.sizes.size() < kMaxSegments) {
        line.sizes.push_back(0);
    }
    line.broken = false;
    const std::size_t k = line.sizes.size() - 1;
    Segment(line.pool, k, humidity);
    Change(line, k);
    line.points[k].append(QPointF(double(ms), value));
    ++line.sizes.back();
    line.times.push_back(ms);
    line.low = line.any ? std::min(line.low, value) : value;
    line.high = line.any ? std::max(line.high, value) : value;
    line.any = true;
}

// Each reading's line breaks where the sensor reported a fault and where a
// query got no usable reply: no made-up values across a gap. Of readings
// closer together than the chart can show, the first is taken; the newest
// always is.
void HistoryWindow::TakeTrend(const link::TrendSample& t, bool newest)
{
    if (!t.measurement) {
        return;
    }
    if (!t.reading) {
        // The newest query may still be waiting for its reply.
        if (!newest) {
            temperature_.broken = true;
            humidity_.broken = true;
        }
        return;
    }
    const qint64 ms = MsSinceEpoch(t.readingWall);
    const bool take = newest || (temperature_.times.empty() && humidity_.times.empty()) ||
                      ms - trendLastMs_ >= trendBucketMs_;
    if (take) {
        trendLastMs_ = ms;
    }
    if (t.reading->temperatureFault) {
        temperature_.broken = true;
    } else if (take) {
        AddPoint(temperature_, false, ms, t.reading->temperature);
    }
    if (t.reading->humidityFault) {
        humidity_.broken = true;
    } else if (take) {
        AddPoint(humidity_, true, ms, t.reading->humidity);
    }
}

// The axis's range is set only when the line's reach has changed.
void HistoryWindow::ShowAxis(const TrendLine& line, QValueAxis* axis,
                             std::pair<double, double>& shown)
{
    if (!line.any) {
        return;
    }
    const double margin = std::max(0.5, (line.high - line.low) * 0.1);
    const std::pair<double, double> want{std::floor(line.low - margin),
                                         std::ceil(line.high + margin)};
    if (want != shown) {
        shown = want;
        axis->setRange(want.first, want.second);
    }
}

// The trend takes in only what the record has gained: points are appended
// to the lines, and only the newest transactions' (whose replies may yet
// change) are taken again at each look. It is drawn afresh only when the
// range is changed, the record cleared, or many of its points have gone out
// of sight (or, for the whole record, it has grown twice as long).
void HistoryWindow::RefreshTrend()
{
    const int range = kRanges[std::clamp(range_->currentIndex(), 0, int(std::size(kRanges)) - 1)];
    const link::TrafficRecord& record = history_.record;
    if (record.Revision() == trendRevision_ && range == trendRange_) {
        return;
    }
    trendRevision_ = record.Revision();
    BuildChart();

    const std::size_t kept = record.Kept();
    const std::uint64_t front = record.FirstNumber();
    const std::uint64_t newest = front + kept - 1;
    qint64 endMs = 0;
    qint64 startMs = 0;
    if (kept > 0) {
        endMs = MsSinceEpoch(record.TrendAt(kept - 1).requestWall);
        startMs =
            range > 0 ? endMs - qint64(range) * 1000 : MsSinceEpoch(record.TrendAt(0).requestWall);
    }
    const auto outOfSight = [&](const TrendLine& line) {
        return static_cast<std::size_t>(
            std::lower_bound(line.times.begin(), line.times.end(), startMs) - line.times.begin());
    };
    const bool again =
        range != trendRange_ || record.Generation() != trendGeneration_ || kept == 0 ||
        trendNext_ < front || outOfSight(temperature_) > kMaxPoints / 2 ||
        outOfSight(humidity_) > kMaxPoints / 2 || temperature_.times.size() > 2 * kMaxPoints ||
        humidity_.times.size() > 2 * kMaxPoints;
    if (again) {
        trendRange_ = range;
        trendGeneration_ = record.Generation();
        for (TrendLine* line : {&temperature_, &humidity_}) {
            std::vector<QLineSeries*> pool = std::move(line->pool);
            std::vector<QList<QPointF>> points = std::move(line->points);
            std::vector<bool> changed = std::move(line->changed);
            *line = TrendLine{};
            line->pool = std::move(pool);
            line->points = std::move(points);
            line->changed = std::move(changed);
            for (std::size_t k = 0; k < line->points.size(); ++k) {
                if (!line->points[k].isEmpty() || line->pool[k]->count() > 0) {
                    line->points[k].clear();
                    Change(*line, k);
                }
            }
        }
        temperatureMark_ = MarkOf(temperature_);
        humidityMark_ = MarkOf(humidity_);
        trendLastMs_ = trendLastMsMark_ = 0;
        trendBucketMs_ = std::max<qint64>(1, (endMs - startMs) / qint64(kMaxPoints));
        // From the first transaction in the range.
        std::size_t first = 0;
        if (range > 0 && kept > 0) {
            std::size_t low = 0;
            std::size_t high = kept;
            while (low < high) {
                const std::size_t mid = low + (high - low) / 2;
                if (MsSinceEpoch(record.TrendAt(mid).requestWall) < startMs) {
                    low = mid + 1;
                } else {
                    high = mid;
                }
            }
            first = low;
        }
        trendNext_ = front + first;
    } else {
        Restore(temperature_, temperatureMark_);
        Restore(humidity_, humidityMark_);
        trendLastMs_ = trendLastMsMark_;
    }
    if (kept > 0) {
        // Those a late reply can no longer reach are final.
        const std::uint64_t final =
            newest > link::TrafficRecord::kLookBack ? newest - link::TrafficRecord::kLookBack : 0;
        for (; trendNext_ < final; ++trendNext_) {
            TakeTrend(record.TrendAt(static_cast<std::size_t>(trendNext_ - front)), false);
        }
        temperatureMark_ = MarkOf(temperature_);
        humidityMark_ = MarkOf(humidity_);
        trendLastMsMark_ = trendLastMs_;
        for (std::uint64_t n = std::max(trendNext_, front); n <= newest; ++n) {
            TakeTrend(record.TrendAt(static_cast<std::size_t>(n - front)), n == newest);
        }
    }
    Flush(temperature_);
    Flush(humidity_);
    ShowAxis(temperature_, temperatureAxis_, temperatureShown_);
    ShowAxis(humidity_, humidityAxis_, humidityShown_);

    if (kept == 0) {
        startMs = endMs - 60000;
    }
    // How often the timer's looks write the summary.
    constexpr auto kSummaryEvery = std::chrono::seconds(1);
    // The time axis moves on in steps of a twentieth of what it shows, not at
    // every look: redrawing its labels is most of what a look costs. It
    // ends at most a step after the newest reading.
    qint64 lastMs = std::max(endMs, startMs + 1000);
    const qint64 step = std::max<qint64>(1000, (lastMs - startMs) / kTimeAxisSteps);
    const bool inStep =
        range == timeAxisRange_ && lastMs <= timeAxisTo_ && timeAxisTo_ - lastMs <= 2 * step &&
        (range > 0 || (startMs >= timeAxisFrom_ && startMs - timeAxisFrom_ <= step));
    if (!inStep) {
        lastMs = (lastMs / step + 1) * step;
        if (range > 0) {
            startMs = lastMs - qint64(range) * 1000;
        }
        timeAxisRange_ = range;
        timeAxisFrom_ = startMs;
        timeAxisTo_ = lastMs;
        timeAxis_->setFormat(range == 0 || range > 3600 ? QStringLiteral("MM-dd HH:mm")
                                                        : QStringLiteral("HH:mm:ss"));
        timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(startMs),
                            QDateTime::fromMSecsSinceEpoch(lastMs));
    }
}

std::size_t HistoryWindow::TrendPoints() const
{
    std::size_t n = 0;
    for (const TrendLine* line : {&temperature_, &humidity_}) {
        for (const QLineSeries* s : line->pool) {
            n += static_cast<std::size_t>(s->count());
        }
    }
    return n;
}

// A point is a QPointF in its series and again, mapped, in what the chart
// draws; and its time here.
std::size_t HistoryWindow::TrendMemoryBytes() const
{
    return TrendPoints() * (2 * sizeof(QPointF) + sizeof(qint64));
}

// The model's index, and the view's vertical header, which keeps an entry of
// 8 bytes for each row (Qt 6's QHeaderView section).
std::size_t HistoryWindow::TableMemoryBytes() const
{
    return model_->MemoryBytes() + static_cast<std::size_t>(model_->rowCount()) * 8;
}

void HistoryWindow::RefreshRecording()
{
    const link::ReadingCsvRecorder& csv = history_.csv;
    QString text;
    if (csv.Recording()) {
        text = HistoryTexts::RecordingOn().arg(csv.Path()).arg(csv.LinesWritten());
    } else if (!csv.Error().isEmpty()) {
        text =
            HistoryTexts::RecordingStopped().arg(csv.Error(), csv.Path()).arg(csv.LinesWritten());
    } else {
        text = HistoryTexts::RecordingOff();
    }
    if (recording_->text() != text) {
        recording_->setText(text);
    }
    stopRecording_->setEnabled(csv.Recording());
}

void HistoryWindow::ChooseRecordingFile()
{
    const QString path = QFileDialog::getSaveFileName(this, HistoryTexts::MenuRecord(), QString(),
                                                      HistoryTexts::CsvFiles(), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) {
        StartRecording(path);
    }
}

bool HistoryWindow::StartRecording(const QString& path)
{
    const bool ok = history_.csv.Open(path);
    RefreshRecording();
    return ok;
}

void HistoryWindow::CopySelected()
{
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QApplication::clipboard()->setText(model_->RowsText(rows, QLatin1Char('\t')));
}

void HistoryWindow::SaveCsv()
{
    const QString path = QFileDialog::getSaveFileName(this, HistoryTexts::SaveCsv(), QString(),
                                                      HistoryTexts::CsvFiles());
    if (!path.isEmpty()) {
        SaveCsvTo(path);
    }
}

void HistoryWindow::Warn(const QString& title, const QString& text)
{
    if (warn) {
        warn(text, title);
    } else {
        QMessageBox::warning(this, title, text);
    }
}

bool HistoryWindow::SaveCsvTo(const QString& path)
{
    // All the record keeps, not what a paused table shows: a model of its
    // own, brought up to date.
    TrafficModel all(history_.record);
    all.Update();
    // A file is written aside and put in place whole, so a full disk leaves
    // the old one; a device or a pipe is written straight. Every write and
    // the close are checked.
    bool ok = false;
    QString why;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        QFile file(path);
        ok = file.open(QIODevice::WriteOnly) && all.WriteCsv(file) && file.flush();
        why = file.errorString();
    } else {
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly) && all.WriteCsv(file);
        ok = ok ? file.commit() : (file.cancelWriting(), false);
        why = file.errorString();
    }
    if (!ok) {
        Warn(HistoryTexts::SaveCsv(), HistoryTexts::SaveFailed().arg(why));
    }
    return ok;
}

}  // namespace tq::ui
