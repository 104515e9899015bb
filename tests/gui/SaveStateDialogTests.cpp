// The standalone app's "Save current state..." asks the framework's file chooser for a save dialog that warns
// before replacing a file, with the same flags and the same handling of the answer as below. On Linux the
// dialog is zenity's: a stub zenity first on PATH stands in for both kinds there are, one that takes
// --confirm-overwrite (before 3.91) and one that refuses it and exits without a dialog (3.91 and later).

#include "plugin/PluginProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
    struct Zenity
    {
        const char* what;
        const char* version;
        bool takesConfirmOverwrite;
    };

    /** A zenity that logs its arguments to VELK_ZENITY_LOG and picks the file named by VELK_CHOSEN_FILE. */
    juce::File writeStub (const juce::File& folder, const Zenity& zenity)
    {
        const auto refusal = juce::String (
            "for a in \"$@\"; do\n"
            "    if [ \"$a\" = --confirm-overwrite ]; then\n"
            "        echo 'This option is not available. Please see --help for all possible usages.' >&2\n"
            "        exit 255\n"
            "    fi\n"
            "done\n");
        const auto script = juce::String ("#!/bin/sh\n") + "if [ \"$1\" = --version ]; then echo " +
                            zenity.version + "; exit 0; fi\n" + "echo \"$@\" >> \"$VELK_ZENITY_LOG\"\n" +
                            (zenity.takesConfirmOverwrite ? juce::String() : refusal) +
                            "echo \"$VELK_CHOSEN_FILE\"\n";
        const auto stub = folder.getChildFile ("zenity");
        stub.replaceWithText (script, false, false, "\n");
        stub.setExecutePermission (true);
        return stub;
    }
} // namespace

TEST (SaveStateDialog, OpensWithEitherKindOfZenityAndTheStateIsWritten)
{
    const Zenity kinds[] = {
        { "zenity 3.44, which takes --confirm-overwrite", "3.44.0", true },
        { "zenity 3.91, which refuses it", "3.91.0", false },
        { "zenity 4.0, which refuses it", "4.0.1", false },
    };

    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("velk-save-dialog", {}, false);
    ASSERT_TRUE (root.createDirectory());
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory(); // the chooser changes it
    setenv ("PATH", (root.getFullPathName() + ":" + path).toRawUTF8(), 1);

    for (const auto& zenity : kinds)
    {
        SCOPED_TRACE (zenity.what);
        const auto folder = root.getChildFile (zenity.version);
        ASSERT_TRUE (folder.createDirectory());
        writeStub (root, zenity);
        const auto log = folder.getChildFile ("arguments.txt");
        const auto chosen = folder.getChildFile ("saved.state");
        setenv ("VELK_ZENITY_LOG", log.getFullPathName().toRawUTF8(), 1);
        setenv ("VELK_CHOSEN_FILE", chosen.getFullPathName().toRawUTF8(), 1);

        BrevaneAudioProcessor processor;
        juce::FileChooser chooser ("Save current state", folder.getChildFile ("last.state"), "*");
        bool answered = false;
        const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                           juce::FileBrowserComponent::warnAboutOverwriting;
        chooser.launchAsync (flags,
                             [&] (const juce::FileChooser& fc)
                             {
                                 answered = true;
                                 if (fc.getResult() == juce::File())
                                     return;
                                 juce::MemoryBlock data;
                                 processor.getStateInformation (data);
                                 fc.getResult().replaceWithData (data.getData(), data.getSize());
                             });
        ASSERT_TRUE (MessagePump::pumpUntil ([&] { return answered; }, 10000));

        const auto arguments = log.loadFileAsString();
        EXPECT_TRUE (arguments.contains ("--file-selection") && arguments.contains ("--save"))
            << "no save dialog was launched: '" << arguments << "'";
        EXPECT_EQ (arguments.contains ("--confirm-overwrite"), zenity.takesConfirmOverwrite)
            << "'" << arguments << "'";

        juce::MemoryBlock expected, written;
        processor.getStateInformation (expected);
        EXPECT_TRUE (chosen.loadFileAsData (written)) << "the state file was not written";
        EXPECT_TRUE (written == expected) << "the state file holds something else";
    }

    setenv ("PATH", path.toRawUTF8(), 1);
    workingDirectory.setAsCurrentWorkingDirectory();
    root.deleteRecursively();
}
