/*
 * Table-driven checks of the port-name rules. One rule decides whether an input port carries the
 * app's own output, given whether the port is physical, the app's client name and the client it
 * plays into. Others recognise monitor ports and split a full port name at its first colon into
 * client and short name.
 */
#include "standalone/JackRoutes.h"

#include <gtest/gtest.h>

namespace
{
    struct Case
    {
        const char* port;
        bool isPhysical;
        const char* playbackClient;
        // The expected answer: true where taking this port as input would feed the app its own
        // sound back.
        bool carriesOwnOutput;
    };

    // PipeWire's names for a sink, a virtual source and their ports, and jackd's for a sound card.
    const Case cases[] = {
        { "Velk Sink:monitor_FL", false, "Velk Sink", true },
        { "Velk Sink Monitor:monitor_FR", false, "Velk Sink", true },
        { "Velk Source:capture_FL", false, "Velk Source", true },
        { "VelkDelay:out_1", false, "system", true },
        { "VelkDelay:out_2", false, "", true },
        { "system:capture_1", true, "system", false },
        { "Velk Source:capture_FL", false, "Velk Sink", false },
        { "Other Sink:monitor_FL", false, "Velk Sink", false },
        { "Velk Sink:monitor_FL", false, "", false },
    };
} // namespace

TEST (JackRoutes, AnInputNeverTakesTheAppsOwnOutputNorWhatItPlaysIntoASink)
{
    for (const auto& c : cases)
    {
        // The trace names both the port and the playback client, so a failing row can be told
        // apart from the others.
        SCOPED_TRACE (juce::String (c.port) + " while playing into \"" + c.playbackClient + "\"");
        EXPECT_EQ (JackRoutes::carriesOwnOutput (c.port, c.isPhysical, "VelkDelay", c.playbackClient),
                   c.carriesOwnOutput);
    }
}

TEST (JackRoutes, MonitorsAreKnownByPipeWiresNames)
{
    EXPECT_TRUE (JackRoutes::isMonitor ("Velk Sink:monitor_FL"));
    EXPECT_TRUE (JackRoutes::isMonitor ("Velk Sink Monitor:out_1"));
    EXPECT_FALSE (JackRoutes::isMonitor ("system:capture_1"));
    EXPECT_FALSE (JackRoutes::isMonitor ("Velk Source:capture_FR"));
    // Only the first colon splits: "A b:c:d" gives client "A b" and short name "c:d".
    EXPECT_EQ (JackRoutes::clientOf ("A b:c:d"), "A b");
    EXPECT_EQ (JackRoutes::shortNameOf ("A b:c:d"), "c:d");
}
