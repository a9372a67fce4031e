// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csignal>

#include <sys/resource.h>

#include <QString>

namespace tq::test {

// Makes every write into a directory fail while it lives. A read-only
// directory does that for an ordinary user; a privileged one (root, as in
// containers) ignores permissions, so there writes are made to fail the way a
// full disk fails them: the process may write no byte into any file.
// Keep the scope narrow: while active, nothing may be written to files at all.
class BlockedWrites
{
public:
    explicit BlockedWrites(QString dir);
    ~BlockedWrites();
    BlockedWrites(const BlockedWrites&) = delete;
    BlockedWrites& operator=(const BlockedWrites&) = delete;

    // Whether writes really fail now.
    bool Active() const;

private:
    QString dir_;
    bool readOnly_ = false;
    bool limited_ = false;
    rlimit oldLimit_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace tq::test
