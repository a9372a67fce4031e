#include "ui/port_tool_tip.h"

#include <QDir>
#include <QFileInfo>

#include "link/serial_port.h"

namespace tq::ui {

QString PortToolTip(const QString& programDir, int n)
{
    const QFileInfo device(link::ComDevicePath(programDir, n));
    QString reach = QDir::toNativeSeparators(device.filePath());
    if (device.isSymLink()) {
        reach += QStringLiteral(" → ") + QDir::toNativeSeparators(device.symLinkTarget());
    }
    // exists() follows a link, so a link to an unplugged adapter is absent.
    const QString state =
        device.exists() ? QStringLiteral("设备存在") : QStringLiteral("设备不存在");
    return QStringLiteral("COM%1 → %2（%3）").arg(n).arg(reach, state);
}

}  // namespace tq::ui
