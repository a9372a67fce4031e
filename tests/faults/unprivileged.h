// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDataStream>

#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"

// The user id of "nobody", who owns nothing the tests make.
inline constexpr unsigned kNobody = 65534;

// Whether this process is privileged, so that permissions do not stop it.
bool Privileged();

// What came back from the unprivileged child.
struct ChildReport
{
    bool couldDrop = true;            // false where this system refuses giving up privileges
    std::optional<QByteArray> bytes;  // what `flow` returned; nullopt if it did not finish
};

// Runs `flow` in a child process that has given up its privileges for the
// user "nobody", and returns what it returned. The child shares nothing with
// this process after the fork: it reports only through the returned bytes
// and ends without running destructors or the test framework; a check that
// fails in the child fails the test.
ChildReport RunAsNobody(const std::function<QByteArray()>& flow);

// Message boxes a child saw, for its report.
QDataStream& operator<<(QDataStream& out, const std::vector<ShownMessage>& messages);
QDataStream& operator>>(QDataStream& in, std::vector<ShownMessage>& messages);
