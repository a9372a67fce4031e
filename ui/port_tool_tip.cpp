// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/port_tool_tip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "link/com_numbers.h"
#include "link/remote_address.h"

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
    // The manufacturer is left out where it only repeats the description, so the same text is not
    // shown twice.
    if (!port.manufacturer.isEmpty() && port.manufacturer != port.description) {
        parts << port.manufacturer;
    }
    if (!port.serialNumber.isEmpty()) {
        parts << Tr(QT_TRANSLATE_NOOP("PortToolTip", "序列号 %1")).arg(port.serialNumber);
    }
    // With no description, manufacturer or serial number the result is empty, and the caller then
    // adds no adapter line.
    return parts.join(Tr(QT_TRANSLATE_NOOP("PortToolTip", "，")));
}

}  // namespace

QString PortToolTip(const ComReach& reach, const QString& remoteState)
{
    // A network line has no local device: its text comes from the address in reach.device alone,
    // and the file checks below are skipped.
    if (reach.via == ComVia::Remote) {
        QString error;
        const auto remote = link::ParseRemoteAddress(reach.device, &error);
        QStringList lines{Tr(QT_TRANSLATE_NOOP("PortToolTip", "COM%1 → %2（网络串口）"))
                              .arg(reach.number)
                              .arg(reach.device)};
        // An address that does not parse shows the parser's error in place of what its kind means.
        if (!remote) {
            lines << Tr(QT_TRANSLATE_NOOP("PortToolTip", "ports.map 中的地址无法使用：%1"))
                         .arg(error);
        } else if (remote->kind == link::RemoteAddress::Kind::Tcp) {
            lines << Tr(QT_TRANSLATE_NOOP(
                "PortToolTip",
                "原始 TCP：波特率等线路参数由服务器设定，本程序设置的波特率在此不起作用"));
        } else {
            lines << Tr(QT_TRANSLATE_NOOP("PortToolTip",
                                          "RFC 2217：波特率等线路参数由本程序在服务器上设定"));
        }
        // The server line is added only for a usable address; an empty remoteState means nothing
        // is known yet, so it says the server is being checked.
        if (remote) {
            lines << (remoteState.isEmpty()
                          ? Tr(QT_TRANSLATE_NOOP("PortToolTip", "正在检查服务器是否应答…"))
                          : remoteState);
        }
        return lines.join(QLatin1Char('\n'));
    }
    const QFileInfo device(reach.device);
    QString target = QDir::toNativeSeparators(device.filePath());
    // For a symbolic link both the link and its target are shown, so the operator sees which node
    // the entry really opens.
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
    // Only a listed port gives an adapter line, and only when it has some text to show.
    if (reach.port) {
        const QString adapter = AdapterLine(*reach.port);
        if (!adapter.isEmpty()) {
            lines << adapter;
        }
    }
    // The second argument is empty when the adapter is plugged in, so only an absent adapter gets
    // the not-plugged-in note.
    if (reach.via == ComVia::Adapter) {
        lines << Tr(QT_TRANSLATE_NOOP("PortToolTip", "适配器 %1%2"))
                     .arg(reach.adapter, reach.port
                                             ? QString()
                                             : Tr(QT_TRANSLATE_NOOP("PortToolTip", "（未插入）")));
    }
    // The permission hint is given only for a device that exists, since an absent one cannot be
    // opened anyway.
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
        // A link counts as present only while its target exists, because QFileInfo::exists follows
        // the link.
        case ComVia::Link:
            return QFileInfo::exists(reach.device);
        case ComVia::Adapter:
        case ComVia::BuiltIn:
            return reach.port.has_value();
        // Default and Remote entries are never marked here; a network line is marked by the caller
        // once its server answered.
        case ComVia::Default:
        case ComVia::Remote:
            break;
    }
    return false;
}

}  // namespace tq::ui
