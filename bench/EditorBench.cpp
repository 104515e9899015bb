// Cost of the window: painting the echo display (660 x 90) and the whole editor (700 x 400) into an image,
// with the artwork and without it, and opening the editor, which loads the pictures. The display repaints
// about 30 times a second for as long as the window is open, so its paint time is the one that adds up.

#include "gui/PluginEditor.h"

#include <benchmark/benchmark.h>

namespace
{
    juce::File artworkFolder()
    {
        return juce::File (VELK_SOURCE_DIR).getChildFile ("Resources");
    }

    juce::File folderWithoutArtwork()
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("velk-bench-no-artwork");
    }

    void setFeedback (BrevaneAudioProcessor& processor, float feedback)
    {
        processor.apvts.getRawParameterValue (ParameterIds::feedback)->store (feedback);
    }

    /** Argument: feedback in percent (50 draws seven bars, 95 all sixteen). */
    void VisualiserPaint (benchmark::State& state)
    {
        BrevaneAudioProcessor processor;
        setFeedback (processor, (float) state.range (0) / 100.0f);
        BrevaneAudioProcessorEditor::DelayVisualizer visualiser (processor);
        visualiser.setSize (660, 90);
        juce::Image image (juce::Image::ARGB, 660, 90, true);
        for (auto _ : state)
        {
            visualiser.setAnimationPhase (visualiser.getAnimationPhase() + 0.01f > 1.0f
                                              ? 0.0f
                                              : visualiser.getAnimationPhase() + 0.01f);
            juce::Graphics g (image);
            visualiser.paintEntireComponent (g, false);
            benchmark::ClobberMemory();
        }
        state.counters["paintsPerSecond"] =
            benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    }

    /** Argument: with (1) or without (0) the artwork. */
    void EditorPaint (benchmark::State& state)
    {
        BrevaneAudioProcessor processor;
        setFeedback (processor, 0.95f);
        BrevaneAudioProcessorEditor editor (processor,
                                            state.range (0) != 0 ? artworkFolder() : folderWithoutArtwork());
        editor.setSize (700, 400);
        juce::Image image (juce::Image::ARGB, 700, 400, true);
        for (auto _ : state)
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, false);
            benchmark::ClobberMemory();
        }
        state.counters["paintsPerSecond"] =
            benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    }

    /** Argument: with (1) or without (0) the artwork. Constructs, lays out and destroys the editor. */
    void EditorOpen (benchmark::State& state)
    {
        BrevaneAudioProcessor processor;
        const auto folder = state.range (0) != 0 ? artworkFolder() : folderWithoutArtwork();
        for (auto _ : state)
        {
            BrevaneAudioProcessorEditor editor (processor, folder);
            benchmark::DoNotOptimize (&editor);
        }
    }
} // namespace

BENCHMARK (VisualiserPaint)->ArgName ("feedbackPercent")->Arg (50)->Arg (95)->Unit (benchmark::kMicrosecond);
BENCHMARK (EditorPaint)->ArgName ("artwork")->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (EditorOpen)->ArgName ("artwork")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
