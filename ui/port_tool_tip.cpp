#include "ui/port_tool_tip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "link/com_numbers.h"

namespace tq::ui {

using link::ComReach;
using link::ComVia;
using link::ListedPort;
using link::MayOpenDevice;

namespace {

QString Tr(const char* source)
{
    return QCoreApplication::translate("PortToolTip", source);
}

QString AdapterLine(const ListedPort& port)
{
    QStringList parts;
    if (!port.description.isEmpty()) {
        parts << port.description;
    }
    if (!port.manufacturer.isEmpty() && port.manufacturer != port.description) {
        parts << port.manufacturer;
    }
    if (!port.serialNumber.isEmpty()) {
        parts << Tr(QT_TRANSLATE_NOOP("PortToolTip", "序列号 %1")).arg(port.serialNumber);
    }
    return parts.join(Tr(QT_TRANSLATE_NOOP("PortToolTip", "，")));
}

}  // namespace

QString PortToolTip(const ComReach& reach)
{
    const QFileInfo device(reach.device);
    QString target = QDir::toNativeSeparators(device.filePath());
    if (device.isSymLink()) {
        target += QStringLiteral(" → ") + QDir::toNativeSeparators(device.symLinkTarget());
    }
    // exists() follows a link, so a link to an unplugged adapter is absent.
    const bool exists = device.exists();
    const QString state = exists ? Tr(QT_TRANSLATE_NOOP("PortToolTip", "设备存在"))
                                 : Tr(QT_TRANSLATE_NOOP("PortToolTip", "设备不存在"));
    QStringList lines{Tr(QT_TRANSLATE_NOOP("PortToolTip", "COM%1 → %2（%3）"))
                          .arg(reach.number)
                          .arg(target, state)};
    if (reach.port) {
        const QString adapter = AdapterLine(*reach.port);
        if (!adapter.isEmpty()) {
            lines << adapter;
        }
    }
    if (reach.via == ComVia::Adapter) {
        lines << Tr(QT_TRANSLATE_NOOP("PortToolTip", "适配器 %1%2"))
                     .arg(reach.adapter, reach.port
                                             ? QString()
                                             : Tr(QT_TRANSLATE_NOOP("PortToolTip", "（未插入）")));
    }
    if (exists && !MayOpenDevice(reach.device)) {
        lines << Tr(QT_TRANSLATE_NOOP("PortToolTip",
                                      "当前用户无权打开此设备：请把用户加入 dialout 组"
                                      "（sudo usermod -aG dialout $USER），重新登录后生效"));
    }
    return lines.join(QLatin1Char('\n'));
}

bool PortPresent(const ComReach& reach)
{
    switch (reach.via) {
        case ComVia::Link:
            return QFileInfo::exists(reach.device);
        case ComVia::Adapter:
        case ComVia::BuiltIn:
            return reach.port.has_value();
        case ComVia::Default:
            break;
    }
    return false;
}

}  // namespace tq::ui
