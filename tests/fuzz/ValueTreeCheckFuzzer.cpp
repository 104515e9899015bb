// Arbitrary bytes to HostStateChecks::isBoundedValueTreeData on their own, the check the VST3 client runs on
// the private section of every state a host hands it before the framework's value-tree reader sees it. For
// every input: no sanitizer report in the check (its arithmetic on the counts it reads included), and
// whatever it passes the framework's reader takes within the work bound (FuzzWorkBound.h), as the reader
// trusts every count.

#include "FuzzWorkBound.h"
#include "state/HostStateChecks.h"

#include <juce_data_structures/juce_data_structures.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzWorkBound::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (HostStateChecks::isBoundedValueTreeData (data, size))
        FuzzWorkBound::check (size, [&] { juce::ValueTree::readFromData (data, size); });

    return 0;
}
