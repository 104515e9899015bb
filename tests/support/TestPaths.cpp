/*
 * Turns the paths the build passes in as VELK_ macros into juce::File values; renderExecutable
 * gives an empty File when its macro is not defined.
 */
#include "support/TestPaths.h"

juce::File TestPaths::sourceDir()
{
    return juce::File (VELK_SOURCE_DIR);
}

juce::File TestPaths::testDataDir()
{
    return sourceDir().getChildFile ("tests/data");
}

juce::File TestPaths::builtVst3Module()
{
    return juce::File (VELK_BUILT_VST3_MODULE);
}

juce::File TestPaths::renderExecutable()
{
#ifdef VELK_RENDER_EXECUTABLE
    return juce::File (VELK_RENDER_EXECUTABLE);
#else
    return {};
#endif
}
