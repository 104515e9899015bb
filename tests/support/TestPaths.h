#pragma once

#include <juce_core/juce_core.h>

/** Where this checkout and its build keep what the tests use. Only TestPaths.cpp is compiled with the build's
    folders, so every other test source compiles to the same object in any clone and hits the compiler cache.
 */
namespace TestPaths
{
    /** The repository's top folder. */
    juce::File sourceDir();

    /** Small fixtures under tests/data. */
    juce::File testDataDir();

    /** The binary inside the built VelkDelay.vst3 bundle. */
    juce::File builtVst3Module();

    /** The built velk-render tool; a file that does not exist where the tools are not built. */
    juce::File renderExecutable();
} // namespace TestPaths
