#pragma once

#include "gui/PluginEditor.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"

#include <functional>
#include <map>
#include <optional>

namespace EditorTestSupport
{
    using MessagePump::pumpFor;
    using MessagePump::pumpUntil;

    inline juce::RangedAudioParameter& parameter (BrevaneAudioProcessor& processor, const char* id)
    {
        return *processor.apvts.getParameter (id);
    }

    inline float rawValue (BrevaneAudioProcessor& processor, const char* id)
    {
        return ProcessorRig::value (processor, id);
    }

    /** Sets a parameter in real units on the calling thread, as host automation does, inside a gesture as a
        host's automation lane or a user's drag in its own window would. */
    inline void setFromHost (BrevaneAudioProcessor& processor, const char* id, float realValue)
    {
        auto& p = parameter (processor, id);
        p.beginChangeGesture();
        ProcessorRig::set (processor, id, realValue);
        p.endChangeGesture();
    }

    /** The editor's children, found the way a user tells them apart: by caption, by the range each knob took
        over from its parameter, and by which switch follows which parameter. */
    struct EditorControls
    {
        explicit EditorControls (BrevaneAudioProcessorEditor& editor, BrevaneAudioProcessor& processor)
        {
            std::vector<juce::TextButton*> buttons;
            for (auto* child : editor.getChildren())
            {
                if (auto* v = dynamic_cast<BrevaneAudioProcessorEditor::DelayVisualizer*> (child))
                    visualizer = v;
                else if (auto* b = dynamic_cast<juce::TextButton*> (child))
                    buttons.push_back (b);
                else if (auto* s = dynamic_cast<juce::Slider*> (child))
                    sliders[idForRange (s->getMaximum())] = s;
                else if (auto* l = dynamic_cast<juce::Label*> (child))
                    labels[l->getText()] = l;
            }

            const auto wasOn = rawValue (processor, ParameterIds::delayMode) > 0.5f;
            setFromHost (processor, ParameterIds::delayMode, wasOn ? 0.0f : 1.0f);
            for (auto* b : buttons)
                (b->getToggleState() != wasOn ? modeButton : pingPongButton) = b;
            setFromHost (processor, ParameterIds::delayMode, wasOn ? 1.0f : 0.0f);
        }

        static juce::String idForRange (double maximum)
        {
            const std::map<double, const char*> byMaximum { { 2000.0, ParameterIds::delayTime },
                                                            { 10.0, ParameterIds::delayBeats },
                                                            { 0.95, ParameterIds::feedback },
                                                            { 1.0, ParameterIds::mix },
                                                            { 6.0, ParameterIds::outputGain } };
            for (const auto& [max, id] : byMaximum)
                if (std::abs (max - maximum) < 1.0e-4)
                    return id;
            return "unknown";
        }

        juce::Slider& slider (const char* id) const { return *sliders.at (id); }
        juce::Label& label (const char* caption) const { return *labels.at (caption); }

        BrevaneAudioProcessorEditor::DelayVisualizer* visualizer = nullptr;
        juce::TextButton* modeButton = nullptr;
        juce::TextButton* pingPongButton = nullptr;
        std::map<juce::String, juce::Slider*> sliders;
        std::map<juce::String, juce::Label*> labels;
    };

    /** The component's own painting at its size, without its children. */
    inline juce::Image paintAlone (juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paint (g);
        return image;
    }

    inline int spread (juce::Colour c)
    {
        const auto r = c.getRed(), g = c.getGreen(), b = c.getBlue();
        return juce::jmax (r, g, b) - juce::jmin (r, g, b);
    }

    /** A saturated pixel: echo bars and their glows are coloured, the panel and the grid are grey. */
    inline bool isColoured (juce::Colour c)
    {
        return spread (c) > 12;
    }

    /** The runs of consecutive x along row y where the predicate holds, as (first, last) pairs. */
    inline std::vector<std::pair<int, int>> runsAlongRow (const juce::Image& image, int y,
                                                          const std::function<bool (juce::Colour)>& predicate)
    {
        std::vector<std::pair<int, int>> runs;
        constexpr int noRun = -1;
        int start = noRun;
        for (int x = 0; x <= image.getWidth(); ++x)
        {
            const auto hit = x < image.getWidth() && predicate (image.getPixelAt (x, y));
            if (hit && start == noRun)
                start = x;
            if (!hit && start != noRun)
            {
                runs.emplace_back (start, x - 1);
                start = noRun;
            }
        }
        return runs;
    }

    /** The first and last y in column x where the predicate holds, if any. */
    inline std::optional<std::pair<int, int>>
    extentDownColumn (const juce::Image& image, int x, const std::function<bool (juce::Colour)>& predicate)
    {
        std::optional<std::pair<int, int>> extent;
        for (int y = 0; y < image.getHeight(); ++y)
            if (predicate (image.getPixelAt (x, y)))
                extent = extent ? std::make_pair (extent->first, y) : std::make_pair (y, y);
        return extent;
    }
} // namespace EditorTestSupport
