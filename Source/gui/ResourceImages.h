#pragma once

#include <juce_graphics/juce_graphics.h>

/** Finding and loading the editor's optional artwork ("knob.png", "background.png", "logo.png"). */
namespace ResourceImages
{
    /** The four places the artwork may live, in the order they are tried. */
    struct Candidates
    {
        juce::File besideBundle;  // "Resources" next to the plug-in bundle
        juce::File systemWide;    // machine-wide application-support folder
        juce::File userDocuments; // inside the user's documents folder
        juce::File development;   // fixed folder chosen at build time, used when nothing else exists
    };

    /** The candidates for a plug-in whose binary is moduleFile (inside <bundle>/Contents/<arch>/). */
    Candidates candidatesFor (const juce::File& moduleFile);

    /** The candidates for this running plug-in binary. */
    Candidates candidatesForThisModule();

    /** The first of the first three candidates that exists (file or folder), else the development folder. */
    juce::File chooseFolder (const Candidates& candidates);

    /** The named picture from the folder, or an invalid image if it is missing, a directory or undecodable.
     */
    juce::Image load (const juce::File& folder, const char* fileName);
} // namespace ResourceImages
