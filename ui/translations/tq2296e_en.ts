<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Form</name>
    <message>
        <source>请指定正确的设备地址，正确值范围为1-249!</source>
        <translation>Give a valid address, from 1 to 249!</translation>
    </message>
    <message>
        <source>你输入的值有误!</source>
        <translation>The value you entered is wrong!</translation>
    </message>
    <message>
        <source>你输入的设备地址格式有误!</source>
        <translation>The device address you entered is malformed!</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误!</source>
        <translation>The function code you entered is malformed!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误!</source>
        <translation>The data length you entered is malformed!</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误!</source>
        <translation>The start address you entered is malformed!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误,正确的值应该为1-2!</source>
        <translation>The data length you entered is wrong: it should be 1 or 2!</translation>
    </message>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>Cannot open the serial port; check whether another program is using it</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为100-60000!</source>
        <translation>The period you entered is wrong: it should be a number from 100 to 60000!</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为50-60000!</source>
        <translation>The period you entered is wrong: it should be a number from 50 to 60000!</translation>
    </message>
    <message>
        <source>请检查串口端口,串口端口%1无法打开!</source>
        <translation>Check the serial port: port %1 cannot be opened!</translation>
    </message>
    <message>
        <source>VEXO系统出错提示</source>
        <translation>VEXO system error</translation>
    </message>
    <message>
        <source>请选择端口</source>
        <translation>Choose a port</translation>
    </message>
    <message>
        <source>所选的串行端口已被其他设备所使用!</source>
        <translation>The chosen serial port is in use by another device!</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System information</translation>
    </message>
    <message>
        <source>串口设置保存成功</source>
        <translation>The serial settings have been saved</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>System message</translation>
    </message>
    <message>
        <source>串口设置保存失败!</source>
        <translation>The serial settings could not be saved!</translation>
    </message>
</context>
<context>
    <name>HistoryTexts</name>
    <message>
        <source>通讯记录…</source>
        <translation>Traffic…</translation>
    </message>
    <message>
        <source>趋势…</source>
        <translation>Trend…</translation>
    </message>
    <message>
        <source>记录到文件…</source>
        <translation>Record to file…</translation>
    </message>
    <message>
        <source>通讯记录与趋势</source>
        <translation>Traffic and trend</translation>
    </message>
    <message>
        <source>通讯记录</source>
        <translation>Traffic</translation>
    </message>
    <message>
        <source>趋势</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>时间,方向,地址,功能,长度,数据,状态,响应(ms)</source>
        <translation>Time,Dir.,Addr.,Func.,Len.,Data,State,Resp. (ms)</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Sent</translation>
    </message>
    <message>
        <source>接收</source>
        <translation>Recv</translation>
    </message>
    <message>
        <source>正确</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>不完整</source>
        <translation>Incomplete</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>复制所选</source>
        <translation>Copy selected</translation>
    </message>
    <message>
        <source>保存为CSV…</source>
        <translation>Save as CSV…</translation>
    </message>
    <message>
        <source>时间范围：</source>
        <translation>Range:</translation>
    </message>
    <message>
        <source>1分钟,5分钟,10分钟,30分钟,1小时,6小时,24小时,全部</source>
        <translation>1 min,5 min,10 min,30 min,1 h,6 h,24 h,All</translation>
    </message>
    <message>
        <source>温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>湿度(%RH)</source>
        <translation>Humidity (%RH)</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>记录：关</source>
        <translation>Recording: off</translation>
    </message>
    <message>
        <source>记录：开，%1，已写 %2 行</source>
        <translation>Recording: on, %1, %2 lines written</translation>
    </message>
    <message>
        <source>记录已停止（%1），%2，已写 %3 行</source>
        <translation>Recording stopped (%1), %2, %3 lines written</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法保存：%1</source>
        <translation>Cannot save: %1</translation>
    </message>
    <message>
        <source>迟到</source>
        <translation>Late</translation>
    </message>
    <message>
        <source>迟到(#%1)</source>
        <translation>Late (#%1)</translation>
    </message>
    <message>
        <source>另有 %1 字节（%2 次接收）未保留</source>
        <translation>%1 more bytes (%2 reads) not kept</translation>
    </message>
    <message>
        <source>应答时间约 %1 ms，超过循环间隔 %2 ms；请把循环间隔加大到 %3 ms 以上。</source>
        <translation>Replies take about %1 ms, longer than the period of %2 ms; set the period to more than %3 ms.</translation>
    </message>
    <message>
        <source>多余</source>
        <translation>Stray</translation>
    </message>
    <message>
        <source>请求 %1，正确 %2，损坏 %3，不完整 %4，无应答 %5，迟到 %6，已丢弃 %7，多余字节 %8；有应答的 %9 个请求的响应时间 最小 %10，中位 %11，P99 %12，最大 %13 ms</source>
        <translation>Requests %1, intact %2, damaged %3, incomplete %4, no reply %5, late %6, dropped %7, stray bytes %8; response time of the %9 answered: min %10, median %11, P99 %12, max %13 ms</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>TQ2296E温湿度传感器工具软件 V%1</source>
        <translation>TQ2296E Sensor Tool V%1</translation>
    </message>
    <message>
        <source>Language / 语言</source>
        <translation>Language / 语言</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>无法打开通讯记录窗口：%1</source>
        <translation>The history window cannot be opened: %1</translation>
    </message>
    <message>
        <source>无法加载英文翻译，窗口仍为中文</source>
        <translation>The English translation could not be loaded; the window stays in Chinese</translation>
    </message>
    <message>
        <source>语言选择保存失败!</source>
        <translation>The language choice could not be saved!</translation>
    </message>
    <message>
        <source>数据采集通讯状态指示</source>
        <translation>State of the link to the sensor</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>MODBUS设置</source>
        <translation>MODBUS settings</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>功 能 码</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>超始地址</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>观察窗</source>
        <translation>Readings</translation>
    </message>
    <message>
        <source>温度值</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>℃</source>
        <translation>℃</translation>
    </message>
    <message>
        <source>湿度值</source>
        <translation>Hum.</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>二次开发命令观察窗口</source>
        <translation>Frames on the line (for developers)</translation>
    </message>
    <message>
        <source>发送命令:</source>
        <translation>Sent:</translation>
    </message>
    <message>
        <source>运行状态指示</source>
        <translation>Link state</translation>
    </message>
    <message>
        <source>误码率</source>
        <translation>Errors</translation>
    </message>
    <message>
        <source>测试统计</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>数据查询操作</source>
        <translation>Query</translation>
    </message>
    <message>
        <source>定时时长(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>单次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Cyclic</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>水份校准参数</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>温度校正值</source>
        <translation>Temp. cal.</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>值范围为：-500-500</source>
        <translation>Range: -500 to 500</translation>
    </message>
    <message>
        <source>即调整范围：-5度到+5度</source>
        <translation>i.e. -5 ℃ to +5 ℃</translation>
    </message>
    <message>
        <source>湿度校正值</source>
        <translation>Hum. cal.</translation>
    </message>
    <message>
        <source>值范围为：-1000-1000</source>
        <translation>Range: -1000 to 1000</translation>
    </message>
    <message>
        <source>即调整范围：-10%RH到+10%RH</source>
        <translation>i.e. -10 %RH to +10 %RH</translation>
    </message>
    <message>
        <source>显示修正值</source>
        <translation>Display offsets</translation>
    </message>
    <message>
        <source>温度误差校正值</source>
        <translation>Temp. offset</translation>
    </message>
    <message>
        <source>湿度误差校正值</source>
        <translation>Hum. offset</translation>
    </message>
    <message>
        <source>设备ID修改操作(子功能号0x0B )</source>
        <translation>Address change (function 0x0B)</translation>
    </message>
    <message>
        <source>将地址       改为</source>
        <translation>Change      to</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>地址值范围为：1-249</source>
        <translation>Addresses: 1-249</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>已连接，正在使用</source>
        <translation>Connected, in use</translation>
    </message>
    <message>
        <source>服务器应答</source>
        <translation>The server answers</translation>
    </message>
    <message>
        <source>服务器无应答：%1</source>
        <translation>The server does not answer: %1</translation>
    </message>
</context>
<context>
    <name>PortToolTip</name>
    <message>
        <source>序列号 %1</source>
        <translation>serial number %1</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>设备存在</source>
        <translation>present</translation>
    </message>
    <message>
        <source>设备不存在</source>
        <translation>absent</translation>
    </message>
    <message>
        <source>COM%1 → %2（%3）</source>
        <translation>COM%1 → %2 (%3)</translation>
    </message>
    <message>
        <source>适配器 %1%2</source>
        <translation>adapter %1%2</translation>
    </message>
    <message>
        <source>（未插入）</source>
        <translation> (not plugged in)</translation>
    </message>
    <message>
        <source>当前用户无权打开此设备：请把用户加入 dialout 组（sudo usermod -aG dialout $USER），重新登录后生效</source>
        <translation>You may not open this device: add yourself to the group dialout (sudo usermod -aG dialout $USER) and log in again</translation>
    </message>
    <message>
        <source>COM%1 → %2（网络串口）</source>
        <translation>COM%1 → %2 (network line)</translation>
    </message>
    <message>
        <source>ports.map 中的地址无法使用：%1</source>
        <translation>Unusable address in ports.map: %1</translation>
    </message>
    <message>
        <source>原始 TCP：波特率等线路参数由服务器设定，本程序设置的波特率在此不起作用</source>
        <translation>Raw TCP: the server sets the baud rate and line settings; the rate set here has no effect</translation>
    </message>
    <message>
        <source>RFC 2217：波特率等线路参数由本程序在服务器上设定</source>
        <translation>RFC 2217: this program sets the baud rate and line settings on the server</translation>
    </message>
    <message>
        <source>正在检查服务器是否应答…</source>
        <translation>Checking whether the server answers…</translation>
    </message>
</context>
</TS>
