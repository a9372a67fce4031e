// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "form/crc16.h"
#include "form/response_handler.h"
#include "form/wiring.h"
#include "protocol/crc.h"
#include "protocol/frame_codec.h"
#include "tests/support/layer_names.h"
#include "tests/support/memory_panel.h"
#include "tests/support/memory_port.h"

// Per-call cost of the two procedures on every reply's path.

namespace {

void BM_Crc16(benchmark::State& state)
{
    const CommandBuffer cmd = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    WindowVariables var;
    for (auto _ : state) {
        Crc16(cmd, 5, var);
        benchmark::DoNotOptimize(var.HiByte);
        benchmark::DoNotOptimize(var.LoByte);
    }
}
BENCHMARK(BM_Crc16);

// One receive event for a whole 25.00/60.00 reply: counting, reading the
// buffer, the response dump, the CRC check and both readings.
void BM_ResponseHandler(benchmark::State& state)
{
    MemoryPanel panel;
    MemoryPort port;
    WirePort(panel, port);
    port.SetPortOpen(true);
    port.SetRThreshold(9);
    panel.Var().RecMode = kRecModeQuery;
    panel.Var().RecLen = 9;
    QByteArray reply = QByteArray::fromHex("01030409C41770");
    const std::uint16_t crc = Crc16Of(reply);
    reply.append(static_cast<char>(crc & 0xFF));
    reply.append(static_cast<char>(crc >> 8));
    for (auto _ : state) {
        port.Deliver(reply);
    }
    if (panel.Text(Field::txtValue1) != QLatin1String("60.00")) {
        state.SkipWithError("the reply was not shown");
    }
}
BENCHMARK(BM_ResponseHandler);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
