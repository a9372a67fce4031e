#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDataStream>

#include "ui/memory_panel.h"

// The user id of "nobody", who owns nothing the tests make.
inline constexpr unsigned kNobody = 65534;

// Whether this process is privileged, so that permissions do not stop it.
bool Privileged();

// Runs `flow` in a child process that has given up its privileges for the
// user "nobody", and returns what it returned; nullopt when the child could
// not drop its privileges or did not finish. The child shares nothing with
// this process after the fork: it reports only through the returned bytes
// and ends without running destructors or the test framework.
std::optional<QByteArray> RunAsNobody(const std::function<QByteArray()>& flow);

// Message boxes a child saw, for its report.
QDataStream& operator<<(QDataStream& out, const std::vector<ShownMessage>& messages);
QDataStream& operator>>(QDataStream& in, std::vector<ShownMessage>& messages);
