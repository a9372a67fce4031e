// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>

namespace tq::ui {

// Every text of the history window and of the main window's menu that opens
// it, in one place for translation.
class HistoryTexts
{
    Q_DECLARE_TR_FUNCTIONS(HistoryTexts)

public:
    static QString MenuTraffic()
    {
        return tr("通讯记录…");
    }
    static QString MenuTrend()
    {
        return tr("趋势…");
    }
    static QString MenuRecord()
    {
        return tr("记录到文件…");
    }
    static QString WindowTitle()
    {
        return tr("通讯记录与趋势");
    }
    static QString TrafficTab()
    {
        return tr("通讯记录");
    }
    static QString TrendTab()
    {
        return tr("趋势");
    }
    static QString Columns()
    {
        return tr("时间,方向,地址,功能,长度,数据,状态,响应(ms)");
    }
    static QString Sent()
    {
        return tr("发送");
    }
    static QString Received()
    {
        return tr("接收");
    }
    static QString Intact()
    {
        return tr("正确");
    }
    static QString Damaged()
    {
        return tr("CRC错误");
    }
    static QString Incomplete()
    {
        return tr("不完整");
    }
    static QString NoReply()
    {
        return tr("无应答");
    }
    static QString Late()
    {
        return tr("迟到");
    }
    // Bytes read after a whole reply that answer no request.
    static QString Stray()
    {
        return tr("多余");
    }
    // A late reply's row: the number of the request it most likely answers.
    static QString LateFor()
    {
        return tr("迟到(#%1)");
    }
    // The row after the kept bytes of a transaction that kept on receiving.
    static QString NotKept()
    {
        return tr("另有 %1 字节（%2 次接收）未保留");
    }
    static QString Pause()
    {
        return tr("暂停");
    }
    static QString Clear()
    {
        return tr("清除");
    }
    static QString Copy()
    {
        return tr("复制所选");
    }
    static QString SaveCsv()
    {
        return tr("保存为CSV…");
    }
    static QString Summary()
    {
        return tr(
            "请求 %1，正确 %2，损坏 %3，不完整 %4，无应答 %5，迟到 %6，已丢弃 %7，多余字节 %8；"
            "有应答的 %9 个请求的响应时间 最小 %10，中位 %11，P99 %12，最大 %13 ms");
    }
    static QString LateNotice()
    {
        return tr("应答时间约 %1 ms，超过循环间隔 %2 ms；请把循环间隔加大到 %3 ms 以上。");
    }
    static QString Range()
    {
        return tr("时间范围：");
    }
    static QString Ranges()
    {
        return tr("1分钟,5分钟,10分钟,30分钟,1小时,6小时,24小时,全部");
    }
    static QString Temperature()
    {
        return tr("温度(℃)");
    }
    static QString Humidity()
    {
        return tr("湿度(%RH)");
    }
    static QString StopRecording()
    {
        return tr("停止记录");
    }
    static QString RecordingOff()
    {
        return tr("记录：关");
    }
    static QString RecordingOn()
    {
        return tr("记录：开，%1，已写 %2 行");
    }
    static QString RecordingStopped()
    {
        return tr("记录已停止（%1），%2，已写 %3 行");
    }
    static QString CsvFiles()
    {
        return tr("CSV 文件 (*.csv)");
    }
    static QString SaveFailed()
    {
        return tr("无法保存：%1");
    }
};

}  // namespace tq::ui
