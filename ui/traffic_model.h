// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>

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

private:
    // Two rows for each of up to 100,000 transactions: kept in 8 bytes.
    struct Row
    {
        std::uint64_t number : 40;  // the transaction's
        std::uint64_t part : 24;    // 0 the request, k the k-th chunk read
    };

    const link::Transaction* TransactionOf(const Row& row) const;
    QString Cell(const Row& row, int column, bool fullTime) const;

    const link::TrafficRecord& record_;
    std::deque<Row> rows_;
    std::uint64_t revision_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace tq::ui
