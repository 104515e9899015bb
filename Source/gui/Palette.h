#pragma once

#include <juce_graphics/juce_graphics.h>

/** The window's colours. The first group is the theme's seventeen base colours, named as the design names
    them; drawing code uses the roles below them, so one role can change without touching the others. */
namespace Palette
{
    inline const juce::Colour accentRed { 0xffd94848u };
    inline const juce::Colour accentBlue { 0xff4aa3dfu };
    inline const juce::Colour accentBlueLight { 0xff80c7ffu };
    inline const juce::Colour shadowBlack { 0x80000000u };
    inline const juce::Colour grey05 { 0xff050505u };
    inline const juce::Colour grey0A { 0xff0a0a0au };
    inline const juce::Colour grey0F { 0xff0f0f0fu };
    inline const juce::Colour grey15 { 0xff151515u };
    inline const juce::Colour grey1A { 0xff1a1a1au };
    inline const juce::Colour grey2A { 0xff2a2a2au };
    inline const juce::Colour grey3A { 0xff3a3a3au };
    inline const juce::Colour grey45 { 0xff454545u };
    inline const juce::Colour grey50 { 0xff505050u };
    inline const juce::Colour grey80 { 0xff808080u };
    inline const juce::Colour greyC0 { 0xffc0c0c0u };
    inline const juce::Colour greyE0 { 0xffe0e0e0u };
    inline const juce::Colour greyF0 { 0xfff0f0f0u };

    // The window behind everything.
    inline const juce::Colour windowTop = grey0A, windowBottom = grey1A;
    inline const juce::Colour panelTop = grey1A, panelBottom = grey05; // when there is no background picture
    inline const juce::Colour title = greyF0;
    inline const juce::Colour version = grey80;
    inline const juce::Colour caption = greyC0; // knob names and switch ends

    // Knobs drawn without the knob picture.
    inline const juce::Colour knobShadow = shadowBlack;
    inline const juce::Colour knobRimTop = grey2A, knobRimBottom = grey0A;
    inline const juce::Colour knobBodyTop { 0xff000000u }, knobBodyBottom = grey1A;
    inline const juce::Colour knobCapTop = grey45, knobCapBottom = grey15;
    inline const juce::Colour knobGlossTop { 0x995a5a5au }, knobGlossBottom { 0x002a2a2au };
    inline const juce::Colour knobTrack = grey0A;
    inline const juce::Colour knobValue = accentRed;
    inline const juce::Colour knobPointer = greyF0;

    // Knobs drawn with the knob picture.
    inline const juce::Colour pictureKnobValueGlow = accentBlue, pictureKnobValue = accentBlueLight;
    // White as a value, not juce::Colours::white: that is a constant of each file that includes JUCE, and
    // nothing orders its construction before an inline variable's, so with clang this read it still unset.
    inline const juce::Colour pictureKnobDot { 0xffffffffu };

    // The pill switches.
    inline const juce::Colour switchWell = grey0A, switchTrack = grey1A, switchOutline = grey3A;
    inline const juce::Colour switchGlow = accentRed;
    inline const juce::Colour switchThumbShadow = shadowBlack;
    inline const juce::Colour switchThumbOn = accentRed, switchThumbOff = grey50;
    inline const juce::Colour switchThumbShine = pictureKnobDot;

    // The framework's own controls and text boxes.
    inline const juce::Colour controlFill = grey1A, controlOutline = grey3A, controlText = greyE0;
    inline const juce::Colour sliderThumb = accentRed, sliderBackground = grey0F;
    inline const juce::Colour buttonTextOff = grey80, buttonTextOn = accentRed;
    inline const juce::Colour labelText = greyC0;
    inline const juce::Colour windowBackground = grey2A;

    // The ring round the control that the keyboard is on.
    inline const juce::Colour focusRing = accentRed;

    // The echo display.
    inline const juce::Colour echoPanel = grey15, echoPanelOutline = grey2A, echoGrid = grey2A;
    inline const juce::Colour echoLeft = accentBlue, echoRight = accentRed;
} // namespace Palette
