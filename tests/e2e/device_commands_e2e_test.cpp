// SPDX-License-Identifier: GPL-3.0-or-later
// The address and calibration commands acting on the simulated sensor.
#include <gtest/gtest.h>

#include "form/device_commands.h"
#include "form/measurement_query.h"
#include "tests/e2e/tool_bench.h"
#include "tests/support/layer_names.h"

namespace {

class E2eDeviceCommands : public ToolBench
{
protected:
    void WaitForDump(const QString& dump)
    {
        ASSERT_TRUE(WaitForText(Field::txtState, dump))
            << "shown: " << panel.Text(Field::txtState).toStdString() << "\nsensor log:\n"
            << sensor.Log().toStdString();
    }
};

TEST_F(E2eDeviceCommands, AddressReadFillsBothAddressFields)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor({"--address", "25"}));
    ASSERT_NO_FATAL_FAILURE(StartTool());
    cmdReadAdd_Click(panel, *port);
    EXPECT_EQ(panel.Text(Field::txtCommand), "FA 25 02 00 00 01 99 FE ");
    ASSERT_TRUE(WaitForText(Field::txtSetID0, "25")) << sensor.Log().toStdString();
    EXPECT_EQ(panel.Text(Field::txtStationID), "25");
    EXPECT_TRUE(panel.Text(Field::txtState).startsWith(" 19 25 02 00 19"))
        << panel.Text(Field::txtState).toStdString();

    // The address found is the one the next query goes to.
    comDoOnce_Click(panel, *port);
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 19 03 04 09 C4 17 70 2E 47"));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
}

TEST_F(E2eDeviceCommands, AddressChangeThenQueryAtTheNewAddress)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());
    panel.SetText(Field::txtSetID0, "1");
    panel.SetText(Field::txtSetID1, "7");
    cmdChangeID_Click(panel, *port);
    EXPECT_EQ(panel.Text(Field::txtCommand), "01 06 0B 00 00 07 CA 2C ");
    // The echo comes from the new address, and both address fields show it.
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 06 0B 00 00 07 CA 4A"));
    EXPECT_EQ(panel.Text(Field::txtSetID0), "7");
    EXPECT_EQ(panel.Text(Field::txtStationID), "7");
    ASSERT_TRUE(sensor.WaitForLog("address is now 7"));

    // So the next query goes to the new address and is answered...
    comDoOnce_Click(panel, *port);
    EXPECT_EQ(panel.Text(Field::txtCommand), "07 03 00 00 00 02 C4 6D ");
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 07 03 04 09 C4 17 70 D0 46"));
    EXPECT_EQ(panel.Text(Field::txtValue0), "25.00");
    EXPECT_EQ(panel.Text(Field::txtValue1), "60.00");
    // ...and the old address is no longer.
    panel.SetText(Field::txtStationID, "1");
    comDoOnce_Click(panel, *port);
    ASSERT_TRUE(sensor.WaitForLog("ignored, not for this sensor: 01 03 00 00 00 02 C4 0B"));
}

TEST_F(E2eDeviceCommands, CorrectionsChangeTheNextReading)
{
    ASSERT_NO_FATAL_FAILURE(StartSensor());
    ASSERT_NO_FATAL_FAILURE(StartTool());

    panel.SetText(Field::txtsetValue0, "-80");
    cmdSet_Click(panel, *port, 0);
    EXPECT_EQ(panel.Text(Field::txtCommand), "FA 06 0A 00 FF B0 DF DD ");
    // Written to 250, echoed by the sensor from its own address.
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 01 06 0A 00 FF B0 CA 56"));
    EXPECT_EQ(panel.Text(Field::txtSetID0), "1");

    panel.SetText(Field::txtsetValue1, "200");
    cmdSet_Click(panel, *port, 1);
    EXPECT_EQ(panel.Text(Field::txtCommand), "FA 06 0A 02 00 C8 3F CF ");
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 01 06 0A 02 00 C8 2A 44"));
    EXPECT_EQ(panel.Text(Field::txtStationID), "1");

    comDoOnce_Click(panel, *port);
    ASSERT_NO_FATAL_FAILURE(WaitForDump(" 01 03 04 09 74 18 38 B2 67"));
    EXPECT_EQ(panel.Text(Field::txtValue0), "24.20");
    EXPECT_EQ(panel.Text(Field::txtValue1), "62.00");
}

}  // namespace
