/*
 * Checks the plug-in editor through GoogleTest: its fixed 700 × 400 layout and stacking order, its
 * refusal of any size a host forces on it, how its knobs and captions are set up, how the TIME and
 * BEAT pairs swap with the mode, what double-clicking and typing do to knobs, and where the
 * painted background, logo, title and switch words land. Each test builds an OpenEditor, which
 * makes the processor, then the editor, then the EditorControls lookup over both. It then drives
 * them through the EditorTestSupport helpers. The painting tests first write pictures into a
 * temporary folder, then probe the painted image's pixels with coverage and text-column helpers.
 */
#include "support/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace EditorTestSupport;

namespace
{
    // Members are built in declaration order, so the processor exists before the editor and
    // controls that refer to it, and it is destroyed after them; the editor sits behind a pointer
    // so a test can close the window while the processor lives on.
    struct OpenEditor
    {
        // A default File picks the editor's one-argument constructor; any other File, which the
        // tests give as a folder of pictures, goes to the two-argument one.
        explicit OpenEditor (const juce::File& artwork = {})
            : editor (artwork == juce::File()
                          ? std::make_unique<BrevaneAudioProcessorEditor> (processor)
                          : std::make_unique<BrevaneAudioProcessorEditor> (processor, artwork))
            , controls (*editor, processor)
        {
        }

        // True only when both the knob and its caption are visible.
        bool timePairShowing() const
        {
            return controls.slider (ParameterIds::delayTime).isVisible() &&
                   controls.label ("TIME").isVisible();
        }

        bool beatPairShowing() const
        {
            return controls.slider (ParameterIds::delayBeats).isVisible() &&
                   controls.label ("BEAT").isVisible();
        }

        // Each member of the other pair is checked on its own, so a half-finished swap, with one
        // knob or caption of each pair showing, fails.
        bool showsBeatPairOnly() const
        {
            return beatPairShowing() && !controls.slider (ParameterIds::delayTime).isVisible() &&
                   !controls.label ("TIME").isVisible();
        }
        bool showsTimePairOnly() const
        {
            return timePairShowing() && !controls.slider (ParameterIds::delayBeats).isVisible() &&
                   !controls.label ("BEAT").isVisible();
        }

        BrevaneAudioProcessor processor;
        std::unique_ptr<BrevaneAudioProcessorEditor> editor;
        EditorControls controls;
    };

    /** A left-button event at the component's centre, as the mouse delivers the given click of a series. */
    juce::MouseEvent mouseAtCentreOf (juce::Component& component, int numberOfClicks)
    {
        // The centre is taken in the component's own coordinates, as MouseEvent positions are
        // relative to the event component.
        const auto centre = component.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // Zero pressure, orientation, rotation and tilt, empty modifiers, the component as both
        // event and originating component, and the mouse-down position and time equal to the
        // event's own.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &component, &component, now, centre, now, numberOfClicks,
                                 false);
    }

    /** Enters text in a knob's value box: the label hands the slider its new text exactly as it does when a
        user confirms the box's text editor with return (the editor itself needs the window on screen). */
    void typeIntoValueBox (juce::Slider& slider, const juce::String& text)
    {
        // If the slider had several Label children, the last one found would be used.
        juce::Label* valueBox = nullptr;
        for (auto* child : slider.getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child))
                valueBox = box;
        // An ASSERT here only returns from this helper, but the test is still marked failed.
        ASSERT_NE (valueBox, nullptr) << "the knob has no value box";
        ASSERT_TRUE (valueBox->isEditable());
        // A synchronous notification means the slider has taken the text before this returns, so
        // the caller can read the parameter at once.
        valueBox->setText (text, juce::sendNotificationSync);
    }
} // namespace

// The editor must come up at exactly 700 × 400 and must not offer resizing.
TEST (EditorLayout, EveryChildHasItsPlaceAndStackingAt700x400)
{
    OpenEditor open;
    auto& editor = *open.editor;
    const auto& c = open.controls;
    EXPECT_EQ (editor.getWidth(), 700);
    EXPECT_EQ (editor.getHeight(), 400);
    EXPECT_FALSE (editor.isResizable());

    struct Case
    {
        const char* what;
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    // Back to front: the order the children are stacked in.
    const Case cases[] = {
        { "visualiser", c.visualizer, { 20, 290, 660, 90 } },
        { "mode switch", c.modeButton, { 72, 75, 60, 20 } },
        { "ping-pong switch", c.pingPongButton, { 72, 99, 60, 20 } },
        { "TIME knob", &c.slider (ParameterIds::delayTime), { 37, 146, 130, 130 } },
        { "TIME caption", &c.label ("TIME"), { 37, 125, 130, 18 } },
        { "BEAT knob", &c.slider (ParameterIds::delayBeats), { 37, 146, 130, 130 } },
        { "BEAT caption", &c.label ("BEAT"), { 37, 125, 130, 18 } },
        { "FEEDBACK knob", &c.slider (ParameterIds::feedback), { 202, 146, 130, 130 } },
        { "FEEDBACK caption", &c.label ("FEEDBACK"), { 202, 125, 130, 18 } },
        { "MIX knob", &c.slider (ParameterIds::mix), { 367, 146, 130, 130 } },
        { "MIX caption", &c.label ("MIX"), { 367, 125, 130, 18 } },
        { "GAIN knob", &c.slider (ParameterIds::outputGain), { 532, 146, 130, 130 } },
        { "GAIN caption", &c.label ("GAIN"), { 532, 125, 130, 18 } },
    };

    // Equal counts make any extra or missing child fail before the per-child checks.
    ASSERT_EQ (editor.getNumChildComponents(), (int) std::size (cases));
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& expected = cases[i];
        ASSERT_NE (expected.component, nullptr) << expected.what;
        EXPECT_EQ (expected.component->getBounds(), expected.bounds) << expected.what;
        // A child's index must match its row in the table, which is how the table's order becomes
        // the required stacking order.
        EXPECT_EQ (editor.getIndexOfChildComponent (expected.component), i) << expected.what;
    }
}

// Hosts resize plug-in windows they were told are fixed: Qtractor's maximise button hands the editor
// 1920 x 1181. The VST3 client sets the editor's bounds directly and the LV2 client goes through the
// constrainer, so both doors are tried, at 100 % and under the host's 200 % transform.
TEST (EditorLayout, ASizeTheHostForcesOnTheWindowLeavesItAndItsChildrenWhereTheyWere)
{
    // The two routes a host can take to resize the editor.
    enum class Door
    {
        setBounds,
        setBoundsConstrained
    };
    struct Case
    {
        Door door;
        float scale;
        juce::Rectangle<int> requested;
    };
    // Cases cover far larger, one pixel wider, one pixel shorter, half-sized and empty requests;
    // under 2.0 the 960 × 590 request is roughly half the maximised size in logical units.
    const Case cases[] = {
        { Door::setBounds, 1.0f, { 0, 0, 1920, 1181 } },
        { Door::setBounds, 1.0f, { 0, 0, 701, 400 } },
        { Door::setBounds, 1.0f, { 0, 0, 700, 399 } },
        { Door::setBounds, 1.0f, { 0, 0, 350, 200 } },
        { Door::setBounds, 1.0f, { 0, 0, 0, 0 } },
        { Door::setBounds, 2.0f, { 0, 0, 960, 590 } },
        { Door::setBoundsConstrained, 1.0f, { 0, 0, 1920, 1181 } },
        { Door::setBoundsConstrained, 1.0f, { 0, 0, 350, 200 } },
        { Door::setBoundsConstrained, 2.0f, { 0, 0, 960, 590 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("requested " + c.requested.toString().toStdString() + " at scale " +
                      std::to_string (c.scale) + (c.door == Door::setBounds ? " set" : " constrained"));
        // A fresh editor per case keeps one case's outcome from leaking into the next.
        OpenEditor open;
        auto& editor = *open.editor;
        // The scale is applied before the listeners go on, so only moves caused by the resize
        // request are counted.
        editor.setScaleFactor (c.scale);

        // Not even for a moment: a child laid out over another size and put back would still flicker.
        struct MoveCounter : juce::ComponentListener
        {
            // One counter is shared by every child, so any single move or resize of any child
            // fails the check.
            void componentMovedOrResized (juce::Component&, bool, bool) override { ++moves; }
            int moves = 0;
        } counter;
        std::vector<juce::Rectangle<int>> childBounds;
        for (auto* child : editor.getChildren())
        {
            childBounds.push_back (child->getBounds());
            child->addComponentListener (&counter);
        }

        if (c.door == Door::setBounds)
            editor.setBounds (c.requested);
        else
            editor.setBoundsConstrained (c.requested);

        // The listeners come off before the loop body ends; counter is declared after open, so it
        // is destroyed first and the children would otherwise keep a pointer to it.
        for (auto* child : editor.getChildren())
            child->removeComponentListener (&counter);
        EXPECT_EQ (counter.moves, 0) << "children moved or resized on the way";

        // The logical size stays 700 × 400, while the bounds in the parent follow the scale: at
        // 2.0 they are 1400 × 800.
        EXPECT_EQ (editor.getLocalBounds().toString(), "0 0 700 400");
        EXPECT_EQ (editor.getBoundsInParent().getWidth(), juce::roundToInt (700.0f * c.scale));
        EXPECT_EQ (editor.getBoundsInParent().getHeight(), juce::roundToInt (400.0f * c.scale));
        ASSERT_EQ (editor.getNumChildComponents(), (int) childBounds.size());
        for (int i = 0; i < (int) childBounds.size(); ++i)
            EXPECT_EQ (editor.getChildComponent (i)->getBounds().toString(),
                       childBounds[(size_t) i].toString())
                << "child " << i;
        EXPECT_FALSE (editor.isResizable());
    }
}

TEST (EditorLayout, KnobsAndCaptionsAreSetUpForUse)
{
    OpenEditor open;
    // Every knob, whatever its parameter, gets the same rotary style, an editable 70 × 18 box
    // below it and double-click return.
    for (const auto& [id, slider] : open.controls.sliders)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (slider->isTextBoxEditable());
        EXPECT_EQ (slider->getTextBoxWidth(), 70);
        EXPECT_EQ (slider->getTextBoxHeight(), 18);
        EXPECT_TRUE (slider->isDoubleClickReturnEnabled());
    }
    // Every caption is centred in a 12-point, non-bold font of one colour.
    for (const auto& [caption, label] : open.controls.labels)
    {
        SCOPED_TRACE (caption);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.0f);
        EXPECT_FALSE (label->getFont().isBold());
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xffc0c0c0));
    }
    // The switches carry no text of their own; their words are painted by the editor around them,
    // as a later test checks.
    EXPECT_EQ (open.controls.modeButton->getButtonText(), "");
    EXPECT_EQ (open.controls.pingPongButton->getButtonText(), "");
}

TEST (EditorModeSwitch, OpeningInBeatModeShowsTheBeatPair)
{
    BrevaneAudioProcessor processor;
    // The mode is set before the editor exists, so the editor has to read it while being built;
    // 1.0 is the value the other tests see in beat mode.
    setFromHost (processor, ParameterIds::delayMode, 1.0f);
    BrevaneAudioProcessorEditor editor (processor);
    EditorControls controls (editor, processor);
    EXPECT_TRUE (controls.slider (ParameterIds::delayBeats).isVisible());
    EXPECT_TRUE (controls.label ("BEAT").isVisible());
    EXPECT_FALSE (controls.slider (ParameterIds::delayTime).isVisible());
    EXPECT_FALSE (controls.label ("TIME").isVisible());
}

TEST (EditorModeSwitch, PairsSwapWhoeverChangesTheMode)
{
    struct Case
    {
        const char* what;
        // The beatMode argument is the mode to reach; the click ignores it because each click
        // toggles.
        std::function<void (OpenEditor&, bool beatMode)> change;
    };
    const Case cases[] = {
        { "click on the switch", [] (OpenEditor& open, bool) { open.controls.modeButton->triggerClick(); } },
        { "host automation on the message thread", [] (OpenEditor& open, bool beatMode)
          { setFromHost (open.processor, ParameterIds::delayMode, beatMode ? 1.0f : 0.0f); } },
        { "host automation from another thread",
          [] (OpenEditor& open, bool beatMode)
          {
              // The thread is joined before any check, so the parameter is already set; only the
              // editor's response is left for pumpUntil to wait for.
              std::thread host (
                  [&] { setFromHost (open.processor, ParameterIds::delayMode, beatMode ? 1.0f : 0.0f); });
              host.join();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OpenEditor open;
        ASSERT_TRUE (open.showsTimePairOnly());

        c.change (open, true);
        // pumpUntil is used so a visibility change that arrives after the call returns still
        // counts.
        EXPECT_TRUE (pumpUntil ([&] { return open.showsBeatPairOnly(); }));
        // Whatever the route, the processor's own parameter must show the new mode too.
        EXPECT_EQ (rawValue (open.processor, ParameterIds::delayMode), 1.0f);
        EXPECT_TRUE (open.controls.modeButton->getToggleState());

        // A second change must bring the time pair back, so each route works in both directions.
        c.change (open, false);
        EXPECT_TRUE (pumpUntil ([&] { return open.showsTimePairOnly(); }));
        EXPECT_EQ (rawValue (open.processor, ParameterIds::delayMode), 0.0f);
    }
}

TEST (EditorModeSwitch, PingPongClickTogglesOnlyPingPong)
{
    OpenEditor open;
    open.controls.pingPongButton->triggerClick();
    // The ping-pong switch must set its own parameter while leaving the mode at 0 and the time
    // pair showing.
    EXPECT_TRUE (pumpUntil ([&] { return rawValue (open.processor, ParameterIds::pingPong) > 0.5f; }));
    EXPECT_EQ (rawValue (open.processor, ParameterIds::delayMode), 0.0f);
    EXPECT_TRUE (open.showsTimePairOnly());
}

TEST (EditorModeSwitch, HiddenTimeKnobFollowsTheHost)
{
    OpenEditor open;
    setFromHost (open.processor, ParameterIds::delayMode, 1.0f);
    // The time knob is hidden by now, yet its value must still follow the host, so it shows the
    // current delay when the pair swaps back.
    setFromHost (open.processor, ParameterIds::delayTime, 1234.0f);
    EXPECT_FALSE (open.controls.slider (ParameterIds::delayTime).isVisible());
    EXPECT_NEAR (open.controls.slider (ParameterIds::delayTime).getValue(), 1234.0, 0.05);
}

TEST (EditorKnobs, DoubleClickReturnsEachKnobToItsDefault)
{
    OpenEditor open;
    const char* ids[] = { ParameterIds::delayTime, ParameterIds::delayBeats, ParameterIds::feedback,
                          ParameterIds::mix, ParameterIds::outputGain };
    for (const auto* id : ids)
    {
        SCOPED_TRACE (id);
        auto& p = parameter (open.processor, id);
        // getDefaultValue is normalised, so it is converted to the parameter's own range before
        // comparison.
        const auto defaultValue = p.convertFrom0to1 (p.getDefaultValue());
        // Picks a normalised point on the far side of the default: a default of 0.7 leads to 0.1,
        // one of 0.3 to 0.9.
        const auto elsewhere = p.convertFrom0to1 (p.getDefaultValue() > 0.5f ? 0.1f : 0.9f);
        setFromHost (open.processor, id, elsewhere);
        // Without this guard a knob already at its default would pass without the double-click
        // doing anything.
        ASSERT_NE (rawValue (open.processor, id), defaultValue);

        auto& slider = open.controls.slider (id);
        // mouseDoubleClick is called directly with a click count of 2, so no window is needed.
        slider.mouseDoubleClick (mouseAtCentreOf (slider, 2));
        EXPECT_FLOAT_EQ (rawValue (open.processor, id), defaultValue);
    }
}

TEST (EditorKnobs, ClosingWhileAValuePopUpShowsLeavesNoReferenceToTheLookAndFeel)
{
    // A hovered knob keeps its pop-up for two seconds and a dragged one until release, so a window often
    // closes with one showing. JUCE reports a look and feel destroyed while still in use as an assertion,
    // which fails this test. Here the window closes in the middle of a drag.
    auto open = std::make_unique<OpenEditor>();
    auto& processor = open->processor;
    auto& knob = open->controls.slider (ParameterIds::feedback);
    // The mouse-down starts a change gesture on the parameter that no release ever ends.
    knob.mouseDown (mouseAtCentreOf (knob, 1));
    auto* popUp = knob.getCurrentPopupDisplay();
    ASSERT_NE (popUp, nullptr) << "dragging shows the value pop-up";
    // The pop-up lives inside the editor and uses the editor's look and feel, which is what makes
    // closing mid-drag risky.
    EXPECT_EQ (popUp->getParentComponent(), open->editor.get());
    EXPECT_EQ (&popUp->getLookAndFeel(), &open->editor->getLookAndFeel());

    // Destroys the editor with the pop-up still showing.
    open->editor.reset();
    parameter (processor, ParameterIds::feedback).endChangeGesture(); // the drag that never got its release
}

TEST (EditorKnobs, TypingIntoAValueBoxSetsTheParameter)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected;
    };
    // The knobs' boxes read through their parameters' own text conversion (the slider attachment hands it
    // to them), so they take what they show: a percentage for FEEDBACK and MIX, any letter case for BEAT;
    // and text that means nothing leaves the knob where it was.
    const Case cases[] = {
        { ParameterIds::delayTime, "250 ms", 250.0f }, { ParameterIds::delayTime, "fast", 250.0f },
        { ParameterIds::delayBeats, "1/8 T", 10.0f },  { ParameterIds::delayBeats, "1/2 .", 5.0f },
        { ParameterIds::delayBeats, "1/4 t", 9.0f },   { ParameterIds::delayBeats, "1/3", 9.0f },
        { ParameterIds::feedback, "30", 0.3f },        { ParameterIds::feedback, "0.5", 0.01f },
        { ParameterIds::mix, "75 %", 0.75f },          { ParameterIds::mix, "", 0.75f },
        { ParameterIds::outputGain, "-6.5", -6.5f },
    };

    OpenEditor open;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- " + c.typed);
        typeIntoValueBox (open.controls.slider (c.id), c.typed);
        EXPECT_NEAR (rawValue (open.processor, c.id), c.expected, 1.0e-4f);
    }
    // The reverse conversion must give back the exact text typed in the first BEAT case.
    EXPECT_EQ (open.controls.slider (ParameterIds::delayBeats).getTextFromValue (10.0), "1/8 T");
}

namespace
{
    /** A folder of artwork made for one test, removed afterwards. */
    struct ArtworkFolder
    {
        // The member initialiser has already picked a temporary name, so the constructor only has
        // to create the directory there.
        ArtworkFolder() { folder.createDirectory(); }
        // Removing the folder recursively also removes every picture written into it.
        ~ArtworkFolder() { folder.deleteRecursively(); }

        // A failed open or write stops the helper through ASSERT and marks the test failed.
        void add (const char* name, const juce::Image& picture) const
        {
            juce::FileOutputStream out (folder.getChildFile (name));
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
        }

        juce::File folder = juce::File::createTempFile ("artwork");
    };

    juce::Image solidPicture (int width, int height, juce::Colour colour)
    {
        // The image starts cleared to transparent, then the whole of it is filled with the colour.
        juce::Image picture (juce::Image::ARGB, width, height, true);
        picture.clear (picture.getBounds(), colour);
        return picture;
    }

    /** 800 × 800: red above row 171 and blue below row 628 (the rows a 700 × 400 cover cuts off), green
        between, with black lines along row 200, row 600 and column 400 to locate the scaling. */
    juce::Image bandedBackground()
    {
        auto picture = solidPicture (800, 800, juce::Colours::lime);
        picture.clear ({ 0, 0, 800, 171 }, juce::Colours::red);
        // Covers rows 629 to 799, leaving rows 171 to 628 green apart from the black lines.
        picture.clear ({ 0, 629, 800, 171 }, juce::Colours::blue);
        picture.clear ({ 0, 200, 800, 1 }, juce::Colours::black);
        picture.clear ({ 0, 600, 800, 1 }, juce::Colours::black);
        picture.clear ({ 400, 0, 1, 800 }, juce::Colours::black);
        return picture;
    }

    /** How much of each pixel along a line is the given pure colour, as 0..1 from its own channel. */
    struct Coverage
    {
        double total = 0.0, start = 0.0;
    };

    // For each pixel, amount is the share of the red left above the background's red, so a fully
    // covered pixel counts 1 and a bare one 0. total is the covered length, and start is the
    // centroid minus half that length, the leading edge. For example, pixels 20 to 69 fully
    // covered give total 50 and centroid 45, so start is 45 − 25 = 20.
    Coverage coverageOf (const juce::Image& image, bool alongRow, int line, int from, int to,
                         juce::Colour (*background) (const juce::Image&, int x, int y))
    {
        double total = 0.0, moment = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto x = alongRow ? i : line, y = alongRow ? line : i;
            const auto seen = image.getPixelAt (x, y).getRed();
            const auto under = background (image, x, y).getRed();
            // jlimit keeps pixels darker than the estimated background at zero and caps overshoot
            // at one.
            const auto amount = juce::jlimit (0.0, 1.0, (seen - under) / (255.0 - under));
            total += amount;
            moment += amount * (i + 0.5);
        }
        // A line with no coverage reports a start of 0.
        return { total, total > 0.0 ? moment / total - total / 2.0 : 0.0 };
    }

    // The gradients behind the logo are near-black greys; the green channel there is the background's.
    juce::Colour greyUnder (const juce::Image& image, int x, int y)
    {
        // Magenta adds no green, so the green channel stands for the grey beneath it.
        const auto g = image.getPixelAt (x, y).getGreen();
        return juce::Colour (g, g, g);
    }

    bool isText (juce::Colour c)
    {
        // Bright captions pass, while the dark gradients and coloured pictures fail one of the two
        // tests.
        return spread (c) < 12 && c.getBrightness() > 0.35f;
    }

    /** Bright text pixels inside the rectangle: (leftmost, rightmost) x, if any. */
    std::optional<std::pair<int, int>> textColumns (const juce::Image& image, juce::Rectangle<int> area)
    {
        // The first text pixel found starts the pair, and each later one can only widen it.
        std::optional<std::pair<int, int>> found;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isText (image.getPixelAt (x, y)))
                    found = found
                                ? std::make_pair (juce::jmin (found->first, x), juce::jmax (found->second, x))
                                : std::make_pair (x, x);
        return found;
    }
} // namespace

TEST (EditorBackground, WithoutPicturesTwoGradientsRunFromGrey1AToGrey05)
{
    ArtworkFolder empty;
    // An empty folder means the editor finds no pictures and paints its own gradients.
    OpenEditor open (empty.folder);
    const auto image = paintAlone (*open.editor);

    // Away from every text, top and bottom rows show the upper gradient's ends (it covers the base one).
    const auto top = image.getPixelAt (350, 0), bottom = image.getPixelAt (350, 399);
    // Column 350 is clear of every text; the rows must hold the two end greys to within one step.
    EXPECT_NEAR (top.getRed(), 0x1a, 1);
    EXPECT_NEAR (bottom.getRed(), 0x05, 1);
    // A spread of 0 means red, green and blue are equal, so the grey has no tint.
    EXPECT_EQ (spread (top), 0);
    // Each sampled row is compared only with the row just above it, every 40 rows, so the check is
    // that no sampled step gets brighter.
    for (int y = 1; y < 400; y += 40)
        EXPECT_LE (image.getPixelAt (350, y).getRed(), image.getPixelAt (350, y - 1).getRed()) << y;
}

TEST (EditorBackground, APictureOfAnotherShapeCoversTheWindowAndShowsItsMiddleBand)
{
    ArtworkFolder artwork;
    artwork.add ("background.png", bandedBackground());
    OpenEditor open (artwork.folder);
    const auto image = paintAlone (*open.editor);

    // Scaled by 0.875 to 700 × 700 and drawn from y = -150: rows 171 to 628 of the picture fill the window.
    int offBand = 0;
    // Rows above 50 are skipped; any sampled pixel whose red or blue beats its green by more than
    // 60 is a pixel from a band that should be cut off.
    for (int y = 50; y < 400; y += 7)
        for (int x = 0; x < 700; x += 7)
            if (auto c = image.getPixelAt (x, y);
                c.getRed() > c.getGreen() + 60 || c.getBlue() > c.getGreen() + 60)
                ++offBand;
    EXPECT_EQ (offBand, 0) << "the top or bottom band, or no picture, shows";

    // Finds the index of lowest green along a line; the black lines have no green while the lime
    // around them is bright.
    const auto darkest = [&] (bool alongRow, int line, int from, int to)
    {
        int best = from;
        for (int i = from; i < to; ++i)
        {
            const auto c = alongRow ? image.getPixelAt (i, line) : image.getPixelAt (line, i);
            const auto b = alongRow ? image.getPixelAt (best, line) : image.getPixelAt (line, best);
            if (c.getGreen() < b.getGreen())
                best = i;
        }
        return best;
    };
    // Picture row 200 lands at 200 × 0.875 − 150 = 25, row 600 at 525 − 150 = 375, and column 400
    // at 400 × 0.875 = 350.
    EXPECT_NEAR (darkest (false, 600, 10, 200), 25, 1) << "picture row 200";
    EXPECT_NEAR (darkest (false, 600, 200, 400), 375, 1) << "picture row 600";
    EXPECT_NEAR (darkest (true, 380, 200, 500), 350, 1) << "picture column 400";
}

// A picture with twice the window's pixels, as the shipped one has: at 200 % its pixels reach the screen one
// for one, at 100 % it looks as if scaled down on the spot, and moving between densities keeps both right.
TEST (EditorBackground, APictureOfTwiceTheWindowsPixelsIsSharpAt200PercentAndSmoothAt100)
{
    // One-pixel black and white squares: any resampling at 200 % would grey them.
    juce::Image checker (juce::Image::ARGB, 1400, 800, true);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1400; ++x)
            checker.setPixelAt (x, y, (x + y) % 2 == 0 ? juce::Colours::white : juce::Colours::black);
    ArtworkFolder artwork;
    artwork.add ("background.png", checker);
    OpenEditor open (artwork.folder);

    // Calls paint straight into an image of the scaled size under a scale transform, so only the
    // editor's own drawing is captured.
    const auto paintAt = [&] (float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (700 * scale), juce::roundToInt (400 * scale),
                           true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        open.editor->paint (g);
        return image;
    };
    // The reference is JUCE's own drawImage of the whole picture into 700 × 400, what a plain
    // downscale at the moment of drawing gives.
    juce::Image scaledOnTheSpot (juce::Image::ARGB, 700, 400, true);
    {
        juce::Graphics g (scaledOnTheSpot);
        g.drawImage (checker, { 0.0f, 0.0f, 700.0f, 400.0f });
    }

    // Rows below the title and the switches' words, where only the picture shows.
    const auto largestDifferenceAt100 = [&]
    {
        const auto image = paintAt (1.0f);
        int largest = 0;
        for (int y = 150; y < 400; ++y)
            for (int x = 0; x < 700; ++x)
            {
                const auto a = image.getPixelAt (x, y), b = scaledOnTheSpot.getPixelAt (x, y);
                // The largest difference in any channel across all compared pixels.
                largest =
                    juce::jmax (largest, std::abs (a.getRed() - b.getRed()),
                                std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
            }
        return largest;
    };
    const auto pixelsChangedAt200 = [&]
    {
        const auto image = paintAt (2.0f);
        int changed = 0;
        // Rows 300 to 799 at 200 % are logical rows 150 to 399, the same picture-only area as at
        // 100 %; a single differing pixel counts.
        for (int y = 300; y < 800; ++y)
            for (int x = 0; x < 1400; ++x)
                changed += image.getPixelAt (x, y) != checker.getPixelAt (x, y);
        return changed;
    };

    // Paints go 150 %, 100 %, 200 %, 100 %, so each density is checked straight after a paint at
    // another one.
    paintAt (1.5f);
    EXPECT_LE (largestDifferenceAt100(), 2) << "after a paint at 150 %";
    EXPECT_EQ (pixelsChangedAt200(), 0) << "after a paint at 100 %";
    EXPECT_LE (largestDifferenceAt100(), 2) << "after a paint at 200 %";
}

TEST (EditorBackground, LogoShrinksToItsBoxButNeverGrowsAndMovesTheTitle)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<double> drawn;
    };
    // The logo's box works out as 50 × 50 at (20, 10): 100 × 50 halves to 50 × 25, 30 × 30 stays
    // unscaled and is centred, and 40 × 200 drops to a quarter, 10 × 50.
    const Case cases[] = {
        { 100, 50, { 20.0, 22.5, 50.0, 25.0 } },
        { 30, 30, { 30.0, 20.0, 30.0, 30.0 } },
        { 40, 200, { 40.0, 10.0, 10.0, 50.0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        ArtworkFolder artwork;
        artwork.add ("logo.png", solidPicture (c.width, c.height, juce::Colours::magenta));
        OpenEditor open (artwork.folder);
        const auto image = paintAlone (*open.editor);

        const auto centre = c.drawn.getCentre().toInt();
        // A row and a column through the expected centre, across the left strip where only the
        // logo and gradients lie.
        const auto across = coverageOf (image, true, centre.y, 0, 78, greyUnder);
        const auto down = coverageOf (image, false, centre.x, 0, 75, greyUnder);
        EXPECT_NEAR (across.total, c.drawn.getWidth(), 0.5);
        EXPECT_NEAR (across.start, c.drawn.getX(), 0.5);
        EXPECT_NEAR (down.total, c.drawn.getHeight(), 0.5);
        EXPECT_NEAR (down.start, c.drawn.getY(), 0.5);

        // With a logo present, the title must start between x = 80 and 84, against 20 to 24
        // without one.
        const auto title = textColumns (image, { 75, 15, 300, 30 });
        ASSERT_TRUE (title.has_value());
        EXPECT_GE (title->first, 80);
        EXPECT_LE (title->first, 84);
    }
}

TEST (EditorBackground, TitleVersionAndSwitchCaptionsSitWhereTheyBelong)
{
    ArtworkFolder empty;
    OpenEditor open (empty.folder);
    auto image = paintAlone (*open.editor);

    const auto title = textColumns (image, { 0, 15, 300, 30 });
    ASSERT_TRUE (title.has_value());
    EXPECT_GE (title->first, 20);
    EXPECT_LE (title->first, 24);
    // A span of over 100 pixels rules out a stray bright pixel passing for the title.
    EXPECT_GT (title->second - title->first, 100) << "a 24-pixel bold title ten characters long";

    const auto version = textColumns (image, { 600, 15, 100, 30 });
    ASSERT_TRUE (version.has_value());
    // The version's rightmost text pixel must sit within two pixels of x = 679.
    EXPECT_NEAR (version->second, 679, 2) << "right-aligned against x = 680";

    // Left captions end against the switch, right ones start just after it.
    struct Caption
    {
        const char* word;
        juce::Rectangle<int> searched;
        bool rightAligned;
        int edge;
    };
    const auto checkCaptions =
        [&] (const juce::Image& painted, juce::Point<int> modeAt, juce::Point<int> pingAt)
    {
        // Search boxes lie left of each 60-wide switch for the right-aligned words and right of it
        // for the others, with a two-pixel gap either side.
        const Caption captions[] = {
            { "MS", { modeAt.x - 30, modeAt.y, 30, 20 }, true, modeAt.x - 2 },
            { "BEAT", { modeAt.x + 60, modeAt.y, 40, 20 }, false, modeAt.x + 62 },
            { "STEREO", { pingAt.x - 45, pingAt.y, 45, 20 }, true, pingAt.x - 2 },
            { "PING", { pingAt.x + 60, pingAt.y, 40, 20 }, false, pingAt.x + 62 },
        };
        for (const auto& c : captions)
        {
            SCOPED_TRACE (c.word);
            const auto found = textColumns (painted, c.searched);
            ASSERT_TRUE (found.has_value());
            if (c.rightAligned)
                EXPECT_NEAR (found->second, c.edge - 1, 2);
            else
                EXPECT_NEAR (found->first, c.edge, 2);
        }
    };
    checkCaptions (image, { 72, 75 }, { 72, 99 });

    // The words are placed from the switches, wherever they are.
    open.controls.modeButton->setTopLeftPosition (300, 20);
    open.controls.pingPongButton->setTopLeftPosition (500, 60);
    checkCaptions (paintAlone (*open.editor), { 300, 20 }, { 500, 60 });
}
