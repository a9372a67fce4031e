// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include <QAbstractTableModel>
#include <QIODevice>

#include "link/traffic_record.h"

namespace tq::ui {

// The record's frames as table rows: each request, then each chunk read
// after it. It follows the record only when told to (Update), so a paused
// view stands still while the record goes on.
class TrafficModel final : public QAbstractTableModel
{
public:
    enum Column
    {
        Time,
        Direction,
        Address,
        Function,
        Length,
        Hex,
        State,
        Response,
        ColumnCount,
    };

    explicit TrafficModel(const link::TrafficRecord& record, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // All the roles a cell is painted with in one call (a view asks for
    // seven at each cell it paints), its text made once.
    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes in what the record has gained or dropped since the last update.
    void Update();
    // The column names, directions and states are shown afresh in the
    // language in use.
    void Retranslate();

    // The rows as text, cells separated by `separator`, one row a line.
    QString RowsText(const QModelIndexList& rows, QChar separator) const;
    // Every row as CSV with a header line, times in full.
    bool WriteCsv(QIODevice& out) const;

    // The memory its rows take, as it counts it.
    std::size_t MemoryBytes() const;

private:
    struct Row
    {
        std::uint64_t number = 0;  // the transaction's
        std::uint64_t part = 0;    // 0 the request, k the k-th chunk read
    };

    // The rows of a transaction: its request, each piece read, and one for
    // what was read and not kept.
    static int RowsOf(const link::Transaction& t);
    static std::size_t HashOf(const link::Transaction& t);
    Row RowAt(int row) const;
    // The transaction `number` as the record holds it now; none where it
    // has been dropped or cleared away.
    const link::Transaction* TransactionOf(std::uint64_t number) const;
    QString Cell(const Row& row, int column, bool fullTime) const;

    const link::TrafficRecord& record_;
    // No object per row, nor any text: for each transaction shown (numbers
    // from first_ on, without gaps), where its rows start, counted from the
    // first row ever shown modulo 2^32; a cell's text is made when asked for.
    std::deque<std::uint32_t> starts_;
    std::uint64_t first_ = 0;
    std::uint32_t base_ = 0;  // where the first row shown starts
    int rows_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t generation_ = 0;
    // What the rows of the newest transactions shown (those a later reply
    // may still change) said when last told: a hash of each one's cells.
    std::deque<std::size_t> open_;
    // The last transaction asked about, unpacked once for all its cells.
    mutable std::optional<link::Transaction> cached_;
    // The row last looked up, for the cells after the first of a row.
    mutable int rowAsked_ = -1;
    mutable Row rowFound_;
    mutable std::uint64_t cachedRevision_ = ~std::uint64_t{0};
    mutable std::uint64_t cachedGeneration_ = ~std::uint64_t{0};
};

}  // namespace tq::ui
