// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/faults/unprivileged.h"
#include "tests/support/layer_names.h"

#include <cerrno>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr int kCannotDrop = 2;   // the child's exit status when setuid was refused
constexpr int kChildFailed = 4;  // the child recorded a test failure of its own

}  // namespace

bool Privileged()
{
    // Only an effective user id of 0 counts as privileged.
    return ::geteuid() == 0;
}

ChildReport RunAsNobody(const std::function<QByteArray()>& flow)
{
    ChildReport report;
    int fds[2];
    // Without a pipe no child is started; the report keeps couldDrop true and no bytes, which the
    // caller treats as a child that did not report.
    if (::pipe(fds) != 0) {
        return report;
    }
    // Taken before the fork, so the child's exit status reports only failures the child added, not
    // any the test already had.
    const bool failedBefore = ::testing::Test::HasFailure();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return report;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first, then the group id, then the user id, because after setuid the process
        // can no longer change its groups; the last setuid(0) has to fail, proving the drop cannot
        // be undone.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::setuid(0) == 0) {
            ::_exit(kCannotDrop);
        }
        const QByteArray bytes = flow();
        qsizetype done = 0;
        // A pipe write can be partial, so the loop writes the rest; an interrupted write is
        // retried, and any other failure ends the child with status 3, which leaves bytes unset in
        // the parent.
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(fds[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::_exit(3);
            }
            done += n;
        }
        ::_exit(!failedBefore && ::testing::Test::HasFailure() ? kChildFailed : 0);
    }
    ::close(fds[1]);
    QByteArray bytes;
    char chunk[4096];
    // Reads until end of file, which comes when the child exits and its write end closes; reading
    // before waitpid keeps a report larger than the pipe buffer from blocking the child forever.
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Retried on EINTR so the status is always that of the finished child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Any other outcome, such as exit status 3 or death by a signal, leaves bytes unset so the
    // caller sees a child that did not finish.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) {
        report.couldDrop = false;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report.bytes = bytes;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kChildFailed) {
        // Its results die with it; its messages are in the output above.
        ADD_FAILURE() << "the unprivileged child failed a check of its own";
        report.bytes = bytes;
    }
    return report;
}

QDataStream& operator<<(QDataStream& out, const std::vector<ShownMessage>& messages)
{
    // A fixed 32-bit count so the reading side knows how many entries follow whatever the
    // platform's size type.
    out << static_cast<qint32>(messages.size());
    for (const ShownMessage& m : messages) {
        out << m.text << m.title << static_cast<qint32>(m.icon);
    }
    return out;
}

QDataStream& operator>>(QDataStream& in, std::vector<ShownMessage>& messages)
{
    qint32 count = 0;
    in >> count;
    messages.clear();
    // Stops once the stream reports an error, so a truncated report or a corrupt count does not
    // loop over the whole count.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        ShownMessage m;
        qint32 icon = 0;
        in >> m.text >> m.title >> icon;
        m.icon = static_cast<MsgIcon>(icon);
        messages.push_back(m);
    }
    return in;
}
