// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/traffic_model.h"

#include <algorithm>
#include <iterator>

#include <QDateTime>
#include <QStringList>

#include "link/reading_csv.h"
#include "protocol/frame_codec.h"
#include "ui/history_texts.h"

namespace tq::ui {

namespace {

// Every state without its own text, None included, is shown as no reply.
QString StateText(link::TransactionState state)
{
    switch (state) {
        case link::TransactionState::Intact:
            return HistoryTexts::Intact();
        case link::TransactionState::Damaged:
            return HistoryTexts::Damaged();
        case link::TransactionState::Incomplete:
            return HistoryTexts::Incomplete();
        case link::TransactionState::Late:
            return HistoryTexts::Late();
        case link::TransactionState::Stray:
            return HistoryTexts::Stray();
        case link::TransactionState::None:
            break;
    }
    return HistoryTexts::NoReply();
}

QString HexOf(const QByteArray& bytes)
{
    return protocol::ResponseDump(bytes).trimmed();
}

QString Ms(const std::optional<std::chrono::microseconds>& t)
{
    // Microseconds become milliseconds with one decimal: 12345 µs gives "12.3"; no time gives an
    // empty cell.
    return t ? QString::number(t->count() / 1000.0, 'f', 1) : QString();
}

// HH:mm:ss.zzz, as QTime::toString gives it, without reading a format at
// every row painted.
QString ClockOf(QTime t)
{
    // Each field is split into its digits; for 9:05:03.047 the milliseconds give 0, 4 and 7, and
    // the whole reads "09:05:03.047".
    const auto digit = [](int d) { return QLatin1Char(static_cast<char>('0' + d)); };
    const int ms = t.msec();
    const QChar text[] = {digit(t.hour() / 10),   digit(t.hour() % 10),   QLatin1Char(':'),
                          digit(t.minute() / 10), digit(t.minute() % 10), QLatin1Char(':'),
                          digit(t.second() / 10), digit(t.second() % 10), QLatin1Char('.'),
                          digit(ms / 100),        digit(ms / 10 % 10),    digit(ms % 10)};
    return QString(text, std::size(text));
}

}  // namespace

TrafficModel::TrafficModel(const link::TrafficRecord& record, QObject* parent)
    : QAbstractTableModel(parent), record_(record)
{
}

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table: only the invalid root has children, and rows_ counts every row
    // shown.
    return parent.isValid() ? 0 : rows_;
}

int TrafficModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // Headers come from one comma-separated translated text; a section past its end gets an empty
    // string from value().
    return HistoryTexts::Columns().split(QLatin1Char(',')).value(section);
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_) {
        return {};
    }
    // Every column except Hex is right-aligned.
    if (role == Qt::TextAlignmentRole && index.column() != Hex) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return Cell(RowAt(index.row()), index.column(), false);
}

void TrafficModel::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const
{
    // multiData fills all the roles asked for in one call by the same rules as data(); any other
    // role is cleared.
    const bool valid = index.isValid() && index.row() < rows_;
    for (QModelRoleData& d : roleDataSpan) {
        if (valid && d.role() == Qt::DisplayRole) {
            d.setData(Cell(RowAt(index.row()), index.column(), false));
        } else if (valid && d.role() == Qt::TextAlignmentRole && index.column() != Hex) {
            d.setData(QVariant(Qt::AlignRight | Qt::AlignVCenter));
        } else {
            d.clearData();
        }
    }
}

int TrafficModel::RowsOf(const link::Transaction& t)
{
    // One row for the request, one for each reply piece kept, and one more when bytes were read
    // and not kept: 3 pieces and unkept bytes give 5 rows.
    return 1 + static_cast<int>(t.chunks.size()) + (t.unkeptBytes > 0 ? 1 : 0);
}

// What the cells of a transaction's rows show besides its bytes, which only
// grow (and add rows): its state and times, and its pieces'.
std::size_t TrafficModel::HashOf(const link::Transaction& t)
{
    // A missing response time is hashed as -1, so no time differs from a time of zero.
    std::size_t h =
        qHashMulti(0, static_cast<int>(t.state), t.responseTime ? t.responseTime->count() : -1,
                   t.answered, t.unkeptBytes, t.unkeptChunks, t.chunks.size());
    for (const link::ChunkStamp& c : t.chunks) {
        h = qHashMulti(h, static_cast<int>(c.state), c.size, c.startsFrame, c.answers,
                       c.sinceAnswered ? c.sinceAnswered->count() : -1);
    }
    return h;
}

TrafficModel::Row TrafficModel::RowAt(int row) const
{
    // The last row looked up is kept, so a row's cells share one search; every change to starts_
    // sets rowAsked_ to -1.
    if (row == rowAsked_) {
        return rowFound_;
    }
    // starts_ holds each shown transaction's first row, offset by base_; with starts_
    // {100,101,104}, base_ 100 and row 2, upper_bound stops at 104, the one before is 101, so k is
    // 1 and part is 2 - 1 = 1.
    const auto at = std::upper_bound(starts_.begin(), starts_.end(), row,
                                     [this](int r, std::uint32_t start) {
                                         return static_cast<std::uint32_t>(r) < start - base_;
                                     }) -
                    1;
    const auto k = static_cast<std::uint64_t>(at - starts_.begin());
    rowAsked_ = row;
    rowFound_ = {first_ + k,
                 static_cast<std::uint64_t>(static_cast<std::uint32_t>(row) - (*at - base_))};
    return rowFound_;
}

const link::Transaction* TrafficModel::TransactionOf(std::uint64_t number) const
{
    const std::uint64_t front = record_.FirstNumber();
    // A number dropped from the record, or not yet in it, gives nullptr, and the cell stays empty.
    if (record_.Kept() == 0 || number < front || number >= front + record_.Kept()) {
        return nullptr;
    }
    // Painting asks for a row's cells one after the other: the transaction
    // is unpacked once for them.
    if (!cached_ || cached_->number != number || cachedRevision_ != record_.Revision() ||
        cachedGeneration_ != record_.Generation()) {
        // Numbers run without gaps, so the position follows from the number.
        cached_ = record_.At(static_cast<std::size_t>(number - front));
        cachedRevision_ = record_.Revision();
        cachedGeneration_ = record_.Generation();
    }
    return &*cached_;
}

std::size_t TrafficModel::MemoryBytes() const
{
    // Only the starts_ index and the object itself are counted.
    return starts_.size() * sizeof(std::uint32_t) + sizeof(*this);
}

QString TrafficModel::Cell(const Row& row, int column, bool fullTime) const
{
    const link::Transaction* t = TransactionOf(row.number);
    if (!t) {
        return {};
    }
    // Part 0 is the request, part k from 1 to the number of pieces is the k-th reply piece, and a
    // part past them is the not-kept row.
    const bool request = row.part == 0;
    const auto parts = static_cast<std::uint64_t>(t->chunks.size());
    // A row after the pieces kept tells how much more was read and not kept:
    // after a whole reply, bytes that answer no request.
    if (row.part > parts) {
        switch (column) {
            case Time:
            case Direction:
                // The not-kept row takes its time and direction from the last kept piece, or from
                // the request when parts is 0.
                return Cell({row.number, parts}, column, fullTime);
            case Length:
                return QString::number(t->unkeptBytes);
            case Hex:
                return HistoryTexts::NotKept().arg(t->unkeptBytes).arg(t->unkeptChunks);
            case State:
                // Bytes not kept after an answer are stray; without an answer they are shown as
                // damaged.
                return StateText(t->answered ? link::TransactionState::Stray
                                             : link::TransactionState::Damaged);
            default:
                return {};
        }
    }
    std::chrono::system_clock::time_point wall = t->request.wall;
    QByteArray bytes = t->request.bytes;
    const link::ChunkStamp* chunk = nullptr;
    if (!request) {
        chunk = &t->chunks[static_cast<std::size_t>(row.part - 1)];
        wall = chunk->wall;
        // A piece's bytes are cut from the whole reply at its offset and size.
        bytes = t->reply.mid(chunk->offset, chunk->size);
    }
    // A request and a piece that starts a frame start with an address.
    const bool framed = request || chunk->startsFrame;
    switch (column) {
        case Time: {
            const QDateTime when = link::LocalTime(wall);
            return fullTime ? link::IsoTime(when) : ClockOf(when.time());
        }
        case Direction:
            return request ? HistoryTexts::Sent() : HistoryTexts::Received();
        case Address:
            // Only framed rows show an address (first byte, decimal) and a function (second byte,
            // hex); a piece that continues a frame leaves both empty.
            return framed && !bytes.isEmpty() ? QString::number(static_cast<std::uint8_t>(bytes[0]))
                                              : QString();
        case Function:
            return framed && bytes.size() > 1
                       ? protocol::FormatHex(static_cast<std::uint8_t>(bytes[1]))
                       : QString();
        case Length:
            return QString::number(bytes.size());
        case Hex:
            return HexOf(bytes);
        case State:
            // A late reply is shown where it was read, with the request it
            // most likely answers and the time since that one.
            if (chunk && chunk->state == link::TransactionState::Late) {
                return HistoryTexts::LateFor().arg(chunk->answers);
            }
            return StateText(chunk ? chunk->state : t->state);
        case Response:
            // A late piece shows the time since the request it answers; any other row shows the
            // transaction's response time.
            return Ms(chunk && chunk->state == link::TransactionState::Late ? chunk->sinceAnswered
                                                                            : t->responseTime);
        default:
            return {};
    }
}

void TrafficModel::Retranslate()
{
    // Headers and every cell's display text are announced as changed so the view reads them again
    // in the new language; an empty table announces only the headers.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (rows_ > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::DisplayRole});
    }
}

void TrafficModel::Update()
{
    // Nothing is done until the record's revision moves, so repeated calls cost nothing.
    if (record_.Revision() == revision_) {
        return;
    }
    revision_ = record_.Revision();
    rowAsked_ = -1;
    const std::size_t kept = record_.Kept();
    const std::uint64_t front = record_.FirstNumber();
    const std::uint64_t shown = first_ + starts_.size();  // past the last shown
    // Cleared, or everything shown has been dropped: start again.
    if (record_.Generation() != generation_ || kept == 0 || (!starts_.empty() && shown <= front)) {
        generation_ = record_.Generation();
        beginResetModel();
        starts_.clear();
        rowAsked_ = -1;
        open_.clear();
        rows_ = 0;
        base_ = 0;
        endResetModel();
    }
    if (kept == 0) {
        return;
    }
    // Rows of transactions dropped from the front go in one removal; starts_ are not rewritten,
    // base_ moves instead: first_ 10, front 12, starts_ {0,3,5,9}, base_ 0 removes rows 0 to 4,
    // and base_ becomes 5.
    if (!starts_.empty() && first_ < front) {
        const auto dropped = static_cast<std::size_t>(front - first_);
        const auto removed = static_cast<int>(starts_[dropped] - base_);
        beginRemoveRows({}, 0, removed - 1);
        starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(dropped));
        rowAsked_ = -1;
        base_ = starts_.front();
        first_ = front;
        // open_ follows the tail of starts_, so it may not outnumber the transactions still shown.
        while (open_.size() > starts_.size()) {
            open_.pop_front();
        }
        rows_ -= removed;
        endRemoveRows();
    }

    // The last transaction shown may have grown, its pieces split where a
    // frame ended, and a late reply may have changed an earlier one's state:
    // only the rows of those that did change are told as changed.
    std::uint64_t from = front;
    int parts = 0;
    if (!starts_.empty()) {
        // The last transaction shown is looked at again; with rows_ 20 and its start at 17 it has
        // 3 rows so far.
        from = first_ + starts_.size() - 1;
        parts = rows_ - static_cast<int>(starts_.back() - base_);
        // open_ holds hashes of the last open_.size() transactions shown; openFrom is the number
        // of the first of them.
        const std::uint64_t openFrom = first_ + starts_.size() - open_.size();
        int low = rows_;
        int high = -1;
        for (std::size_t k = 0; k < open_.size(); ++k) {
            const std::uint64_t n = openFrom + k;
            if (n < front) {
                continue;
            }
            const std::size_t hash = HashOf(record_.At(static_cast<std::size_t>(n - front)));
            if (hash != open_[k]) {
                open_[k] = hash;
                const std::size_t at = static_cast<std::size_t>(n - first_);
                low = std::min(low, static_cast<int>(starts_[at] - base_));
                // k rises, so high ends at the last row of the latest changed transaction, and one
                // signal covers every change, with any unchanged rows between.
                high = at + 1 < starts_.size() ? static_cast<int>(starts_[at + 1] - base_) - 1
                                               : rows_ - 1;
            }
        }
        if (low <= high) {
            Q_EMIT dataChanged(index(low, 0), index(high, ColumnCount - 1));
        }
    } else {
        first_ = front;
    }
    int added = 0;
    std::vector<std::uint32_t> starts;
    for (std::uint64_t n = from; n < front + kept; ++n) {
        const link::Transaction t = record_.At(static_cast<std::size_t>(n - front));
        const int all = RowsOf(t);
        // The last transaction shown already has rows: only those it gained are added, and max
        // keeps a count that did not grow from going negative.
        if (n == from && !starts_.empty()) {
            added += std::max(0, all - parts);
        } else {
            // New starts carry base_ so they compare with the stored ones.
            starts.push_back(base_ + static_cast<std::uint32_t>(rows_ + added));
            added += all;
            // Only transactions within kLookBack + 1 of the end are hashed; older ones are not
            // checked again.
            if (front + kept - n <= link::TrafficRecord::kLookBack + 1) {
                open_.push_back(HashOf(t));
            }
        }
    }
    while (open_.size() > link::TrafficRecord::kLookBack + 1) {
        open_.pop_front();
    }
    // With no new rows there is no insertion, and the view is not told anything.
    if (added == 0) {
        return;
    }
    // All that came since the last look in one insertion: the view lays out
    // and paints only those rows.
    beginInsertRows({}, rows_, rows_ + added - 1);
    starts_.insert(starts_.end(), starts.begin(), starts.end());
    rowAsked_ = -1;
    rows_ += added;
    endInsertRows();
}

QString TrafficModel::RowsText(const QModelIndexList& rows, QChar separator) const
{
    QStringList lines;
    for (const QModelIndex& i : rows) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c) {
            // One line per index in the order given, cells joined by separator and times in short
            // form.
            cells << Cell(RowAt(i.row()), c, false);
        }
        lines << cells.join(separator);
    }
    return lines.join(QLatin1Char('\n'));
}

bool TrafficModel::WriteCsv(QIODevice& out) const
{
    // The whole text is built in memory with full date-times and written at once; it succeeds only
    // if every byte was written.
    QByteArray text = HistoryTexts::Columns().toUtf8() + '\n';
    for (int r = 0; r < rows_; ++r) {
        const Row row = RowAt(r);
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c) {
            cells << Cell(row, c, true);
        }
        text += cells.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    return out.write(text) == text.size();
}

}  // namespace tq::ui
