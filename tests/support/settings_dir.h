// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include "tests/support/layer_names.h"

namespace tq::test {

// A throw-away program directory for tests of comm.set.
class SettingsDir
{
public:
    QString Path() const;
    // Writes comm.set with exactly these bytes.
    void Put(const QByteArray& bytes) const;
    // comm.set's bytes; empty when there is none.
    QByteArray Contents() const;
    bool HasSettingsFile() const;
    // Every entry of the directory, hidden ones included.
    QStringList Entries() const;

private:
    QTemporaryDir dir_;
};

}  // namespace tq::test
