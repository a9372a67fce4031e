// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/traffic_model.h"

#include <algorithm>

#include <QDateTime>
#include <QStringList>

#include "link/reading_csv.h"
#include "protocol/frame_codec.h"
#include "ui/history_texts.h"

namespace tq::ui {

namespace {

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
    return t ? QString::number(t->count() / 1000.0, 'f', 1) : QString();
}

}  // namespace

TrafficModel::TrafficModel(const link::TrafficRecord& record, QObject* parent)
    : QAbstractTableModel(parent), record_(record)
{
}

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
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
    return HistoryTexts::Columns().split(QLatin1Char(',')).value(section);
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() != Hex) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return Cell(rows_[static_cast<std::size_t>(index.row())], index.column(), false);
}

const link::Transaction* TrafficModel::TransactionOf(const Row& row) const
{
    const auto& kept = record_.Transactions();
    if (kept.empty() || row.number < kept.front().number || row.number > kept.back().number) {
        return nullptr;
    }
    // Numbers run without gaps, so the position follows from the number.
    return &kept[static_cast<std::size_t>(row.number - kept.front().number)];
}

QString TrafficModel::Cell(const Row& row, int column, bool fullTime) const
{
    const link::Transaction* t = TransactionOf(row);
    if (!t) {
        return {};
    }
    const bool request = row.part == 0;
    const auto parts = static_cast<std::uint64_t>(t->chunks.size());
    // A row after the pieces kept tells how much more was read and not kept:
    // after a whole reply, bytes that answer no request.
    if (row.part > parts) {
        switch (column) {
            case Time:
            case Direction:
                return Cell({row.number, parts}, column, fullTime);
            case Length:
                return QString::number(t->unkeptBytes);
            case Hex:
                return HistoryTexts::NotKept().arg(t->unkeptBytes).arg(t->unkeptChunks);
            case State:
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
        bytes = t->reply.mid(chunk->offset, chunk->size);
    }
    // A request and a piece that starts a frame start with an address.
    const bool framed = request || chunk->startsFrame;
    switch (column) {
        case Time: {
            const QDateTime when = link::LocalTime(wall);
            return fullTime ? link::IsoTime(when) : when.toString(QStringLiteral("HH:mm:ss.zzz"));
        }
        case Direction:
            return request ? HistoryTexts::Sent() : HistoryTexts::Received();
        case Address:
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
            return Ms(chunk && chunk->state == link::TransactionState::Late ? chunk->sinceAnswered
                                                                            : t->responseTime);
        default:
            return {};
    }
}

void TrafficModel::Retranslate()
{
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::DisplayRole});
    }
}

void TrafficModel::Update()
{
    if (record_.Revision() == revision_) {
        return;
    }
    revision_ = record_.Revision();
    const auto& kept = record_.Transactions();
    // Cleared, or everything shown has been dropped: start again.
    if (record_.Generation() != generation_ || kept.empty() ||
        (!rows_.empty() && rows_.back().number < kept.front().number)) {
        generation_ = record_.Generation();
        beginResetModel();
        rows_.clear();
        endResetModel();
    }
    if (kept.empty()) {
        return;
    }
    std::size_t dropped = 0;
    while (dropped < rows_.size() && rows_[dropped].number < kept.front().number) {
        ++dropped;
    }
    if (dropped > 0) {
        beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(dropped));
        endRemoveRows();
    }

    // The last transaction shown may have grown, its pieces split where a
    // frame ended, and a late reply may have changed an earlier one's state.
    std::uint64_t from = kept.front().number;
    int parts = 0;
    if (!rows_.empty()) {
        from = rows_.back().number;
        parts = rows_.back().part + 1;
        const std::uint64_t back =
            from > link::TrafficRecord::kLookBack ? from - link::TrafficRecord::kLookBack : 0;
        const auto first =
            std::lower_bound(rows_.begin(), rows_.end(), back,
                             [](const Row& r, std::uint64_t n) { return r.number < n; });
        Q_EMIT dataChanged(index(static_cast<int>(first - rows_.begin()), 0),
                           index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    }
    std::vector<Row> added;
    for (std::uint64_t n = from; n <= kept.back().number; ++n) {
        const link::Transaction& t = kept[static_cast<std::size_t>(n - kept.front().number)];
        const int all = 1 + static_cast<int>(t.chunks.size()) + (t.unkeptBytes > 0 ? 1 : 0);
        for (int part = n == from ? parts : 0; part < all; ++part) {
            added.push_back({n, static_cast<std::uint64_t>(part)});
        }
    }
    if (added.empty()) {
        return;
    }
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
}

QString TrafficModel::RowsText(const QModelIndexList& rows, QChar separator) const
{
    QStringList lines;
    for (const QModelIndex& i : rows) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c) {
            cells << Cell(rows_[static_cast<std::size_t>(i.row())], c, false);
        }
        lines << cells.join(separator);
    }
    return lines.join(QLatin1Char('\n'));
}

bool TrafficModel::WriteCsv(QIODevice& out) const
{
    QByteArray text = HistoryTexts::Columns().toUtf8() + '\n';
    for (const Row& row : rows_) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c) {
            cells << Cell(row, c, true);
        }
        text += cells.join(QLatin1Char(',')).toUtf8() + '\n';
    }
    return out.write(text) == text.size();
}

}  // namespace tq::ui
