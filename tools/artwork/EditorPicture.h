#pragma once

#include "gui/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in's own window painted into an image, exactly as JUCE paints it into a host's window: the real
    processor and editor, each control showing its parameter and the echo display its echoes. Needs no
    display. */
namespace EditorPicture
{
    /** Sets a parameter the way a user means it: a number in the parameter's own units ("375" ms, "0.45"
        feedback, "-3" dB, "1" for the second choice) or one of its texts ("Beats", "1/8 ."). False, with
        the reason, for an unknown ID or a text the parameter does not know. */
    inline bool setParameter (BrevaneAudioProcessor& processor, const juce::String& id,
                              const juce::String& value, juce::String& error)
    {
        auto* parameter = processor.apvts.getParameter (id);
        if (parameter == nullptr)
        {
            error = "no parameter " + id;
            return false;
        }
        const auto text = value.trim();
        if (text.isNotEmpty() && text.containsOnly ("-+0123456789."))
        {
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (text.getFloatValue()));
            return true;
        }
        // A stepped parameter by the text of one of its steps, as it shows them.
        const auto steps = parameter->getNumSteps();
        for (int step = 0; steps > 1 && steps <= 64 && step < steps; ++step)
        {
            const auto normalised = (float) step / (float) (steps - 1);
            if (parameter->getText (normalised, 64) == text)
            {
                parameter->setValueNotifyingHost (normalised);
                return true;
            }
        }
        error = id + " has no value \"" + text + "\"";
        return false;
    }

    /** The editor's echo display, whose grid and glow move with its animation phase. */
    inline BrevaneAudioProcessorEditor::DelayVisualizer* echoDisplayOf (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* display = dynamic_cast<BrevaneAudioProcessorEditor::DelayVisualizer*> (child))
                return display;
        return nullptr;
    }

    /** The editor painted at the given display scale with its echo display at the given animation phase
        (0 to 1; the window steps it by 0.05 every 33 ms). */
    inline juce::Image paint (BrevaneAudioProcessorEditor& editor, float animationPhase, float scale = 1.0f)
    {
        if (auto* display = echoDisplayOf (editor))
            display->setAnimationPhase (animationPhase);
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    }

    /** A processor and, once opened, its editor; the editor goes before the processor. Parameters are best
        set before the editor opens, as a host restores a project before it shows the window. */
    struct Window
    {
        /** Opens the editor with its artwork from the given folder, or found as the plug-in finds it when
            the folder is empty. */
        BrevaneAudioProcessorEditor& open (const juce::File& artwork = {})
        {
            editor = artwork == juce::File()
                         ? std::make_unique<BrevaneAudioProcessorEditor> (processor)
                         : std::make_unique<BrevaneAudioProcessorEditor> (processor, artwork);
            return *editor;
        }

        BrevaneAudioProcessor processor;
        std::unique_ptr<BrevaneAudioProcessorEditor> editor;
    };
} // namespace EditorPicture
