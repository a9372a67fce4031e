// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/blocked_writes.h"
#include "tests/support/layer_names.h"

#include <QDir>
#include <QFile>

namespace tq::test {

namespace {

constexpr QFileDevice::Permissions kReadOnlyDir = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther;

// Whether a file can still be created in dir despite its permissions.
bool CanStillWrite(const QString& dir)
{
    QFile probe(QDir(dir).filePath(QStringLiteral(".probe")));
    if (!probe.open(QIODevice::WriteOnly)) {
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

}  // namespace

BlockedWrites::BlockedWrites(QString dir) : dir_(std::move(dir))
{
    QFile::setPermissions(dir_, kReadOnlyDir);
    readOnly_ = !CanStillWrite(dir_);
    if (readOnly_ || getrlimit(RLIMIT_FSIZE, &oldLimit_) != 0) {
        return;
    }
    // Going past the file size limit raises SIGXFSZ, which would end the
    // process; ignored, the write fails with EFBIG instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = oldLimit_;
    none.rlim_cur = 0;
    limited_ = setrlimit(RLIMIT_FSIZE, &none) == 0;
    if (!limited_) {
        std::signal(SIGXFSZ, oldHandler_);
    }
}

bool BlockedWrites::Active() const
{
    return readOnly_ || limited_;
}

BlockedWrites::~BlockedWrites()
{
    if (limited_) {
        setrlimit(RLIMIT_FSIZE, &oldLimit_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    QFile::setPermissions(dir_, kReadOnlyDir | QFileDevice::WriteOwner);
}

}  // namespace tq::test
