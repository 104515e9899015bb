// libFuzzer target: arbitrary bytes saved as "knob.png" and loaded the way the editor loads its artwork.
// Whatever the bytes, loading returns (a valid picture or none) without crashing, leaking or reading out of
// bounds; AddressSanitizer and UndefinedBehaviorSanitizer watch every step.
#include "gui/ResourceImages.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
    struct FuzzFolder
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::TemporaryFile folder;

        FuzzFolder() { folder.getFile().createDirectory(); }
        ~FuzzFolder() { folder.getFile().deleteRecursively(); }

        juce::File picture() const { return folder.getFile().getChildFile ("knob.png"); }
    };

    FuzzFolder* fuzzFolder = nullptr;

    void deleteFuzzFolder()
    {
        delete fuzzFolder;
        fuzzFolder = nullptr;
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzFolder = new FuzzFolder();
    // Creating the image cache now creates JUCE's static list of objects to delete at shutdown; our exit
    // handler, registered after it, then runs before that list is destroyed (a global holding the folder
    // would be destroyed after it, and shutting JUCE down would touch freed memory).
    juce::ImageCache::releaseUnusedImages();
    std::atexit (deleteFuzzFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (!fuzzFolder->picture().replaceWithData (data, size))
        return 0;

    {
        const auto image = ResourceImages::load (fuzzFolder->folder.getFile(), "knob.png");
        if (image.isValid() && (image.getWidth() < 1 || image.getHeight() < 1))
            __builtin_trap(); // a valid picture always has pixels
    }
    // The cache keys files by path and modification time, which one second of inputs share: drop the
    // decoded picture so the next input is decoded afresh.
    juce::ImageCache::releaseUnusedImages();
    return 0;
}
