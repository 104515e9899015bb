/*
 * Tests how the editor's look-and-feel finds and loads its three artwork pictures.
 * ResourceImages::candidatesFor turns the plug-in module's path into four candidate folders,
 * chooseFolder picks the first that exists (or the fourth, untested), and building a
 * DarkLookAndFeel from a folder loads knob, background and logo from it, leaving any that fail
 * empty. Each test writes its pictures into its own ScratchFolder, and whatLoads reduces a
 * look-and-feel to which of the three images came out valid. Fixture files from the test data
 * folder cover broken pictures that ResourceImages::load must refuse.
 */
#include "gui/PluginEditor.h"
#include "gui/ResourceImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

namespace
{
    using LookAndFeel = BrevaneAudioProcessorEditor::DarkLookAndFeel;

    // The file names writeAllPictures writes; the loading tests expect the look-and-feel to read
    // exactly these three.
    const char* const pictureNames[] = { "knob.png", "background.png", "logo.png" };

    /** A fresh folder under the system's temporary folder, removed with everything in it afterwards. */
    struct ScratchFolder
    {
        // createTempFile gives an unused path under the temporary folder; the constructor makes it
        // a directory, and the destructor removes it even when an ASSERT ends the test early,
        // since the object still goes out of scope.
        juce::File root = juce::File::createTempFile ("velk-resources");

        ScratchFolder() { root.createDirectory(); }
        ~ScratchFolder() { root.deleteRecursively(); }

        // Creates the folder, parent folders included, so a test can ask for a nested path such as
        // "VST3/Resources" in one call.
        juce::File folder (const juce::String& relativePath) const
        {
            const auto folder = root.getChildFile (relativePath);
            folder.createDirectory();
            return folder;
        }
    };

    /** Writes a small valid PNG of the given size. Every scratch folder has its own path, so the image cache,
        which is keyed by path, never hands back a picture from another test. */
    void writePicture (const juce::File& file, int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        // FileOutputStream appends to an existing file, so without this a rewritten picture would
        // keep the old bytes after the new PNG.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        // An ASSERT in a void helper only returns from the helper; the calling test carries on,
        // but the failure is still recorded.
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    void writeAllPictures (const juce::File& folder)
    {
        for (const auto* name : pictureNames)
            writePicture (folder.getChildFile (name), 8, 8);
    }

    // Which of the three images is valid; operator== and operator<< let EXPECT_EQ compare two of
    // these and print a mismatch such as {knob 1, background 1, logo 0}.
    struct Loaded
    {
        bool knob, background, logo;

        bool operator== (const Loaded& other) const
        {
            return knob == other.knob && background == other.background && logo == other.logo;
        }
    };

    std::ostream& operator<< (std::ostream& os, const Loaded& l)
    {
        return os << "{knob " << l.knob << ", background " << l.background << ", logo " << l.logo << "}";
    }

    Loaded whatLoads (const juce::File& folder)
    {
        // The look-and-feel loads all three pictures in its constructor, so building one is enough
        // to see what a folder yields.
        const LookAndFeel lookAndFeel (folder);
        return { lookAndFeel.knobImage.isValid(), lookAndFeel.backgroundImage.isValid(),
                 lookAndFeel.logoImage.isValid() };
    }

    //==============================================================================
    TEST (ResourceFolderSearch, FirstCandidateIsTheResourcesFolderBesideTheBundle)
    {
        ScratchFolder scratch;
        const auto module =
            scratch.folder ("VST3/VelkDelay.vst3/Contents/x86_64-linux").getChildFile ("VelkDelay.so");
        module.create();

        // With the module at root/VST3/VelkDelay.vst3/Contents/x86_64-linux/VelkDelay.so, the
        // first candidate is root/VST3/Resources: the folder that holds the bundle, plus
        // Resources.
        const auto candidates = ResourceImages::candidatesFor (module);
        EXPECT_EQ (candidates.besideBundle, scratch.root.getChildFile ("VST3/Resources"));
        EXPECT_EQ (candidates.systemWide, juce::File ("/Library/Application Support/Velk/Brevane/Resources"));
        EXPECT_EQ (candidates.userDocuments,
                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                       .getChildFile ("Velk/brevane-vst/Resources"));
        // Only the development candidate's absoluteness and its ending are checked, not its full
        // path.
        EXPECT_TRUE (juce::File::isAbsolutePath (candidates.development.getFullPathName()));
        EXPECT_TRUE (candidates.development.getFullPathName().endsWith ("/Velk/brevane-vst/Resources"));
    }

    TEST (ResourceFolderSearch, FirstExistingCandidateWinsAndTheLastNeedsNoTest)
    {
        enum Kind
        {
            absent,
            folder,
            plainFile
        };
        struct Case
        {
            const char* name;
            Kind first, second, third;
            int expectedIndex;
        };
        // Each case says what exists at the first three paths; the fourth is never created, so the
        // first case shows chooseFolder returns it without checking. For absent, folder, folder
        // the expected index is 1.
        const Case cases[] = {
            { "nothing exists: the development folder, untested", absent, absent, absent, 3 },
            { "beside the bundle wins over everything", folder, folder, folder, 0 },
            { "a plain file counts as existing", plainFile, folder, folder, 0 },
            { "system-wide before the documents folder", absent, folder, folder, 1 },
            { "documents folder when it alone exists", absent, absent, folder, 2 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ScratchFolder scratch;
            const juce::File paths[] = { scratch.root.getChildFile ("one/Resources"),
                                         scratch.root.getChildFile ("two/Resources"),
                                         scratch.root.getChildFile ("three/Resources"),
                                         scratch.root.getChildFile ("four/Resources") };
            const Kind kinds[] = { c.first, c.second, c.third };
            // Only three kinds are set up; paths[3] stays absent in every case.
            for (int i = 0; i < 3; ++i)
                if (kinds[i] == folder)
                    paths[i].createDirectory();
                else if (kinds[i] == plainFile)
                    paths[i].create();

            EXPECT_EQ (ResourceImages::chooseFolder ({ paths[0], paths[1], paths[2], paths[3] }),
                       paths[c.expectedIndex]);
        }
    }

    //==============================================================================
    TEST (ResourceImageLoading, FolderBesideTheBundleWinsEvenWithoutTheLogo)
    {
        ScratchFolder scratch;
        const auto beside = scratch.folder ("VST3/Resources");
        writePicture (beside.getChildFile ("knob.png"), 8, 8);
        writePicture (beside.getChildFile ("background.png"), 8, 8);
        const auto systemWide = scratch.folder ("system/Resources");
        writeAllPictures (systemWide);

        // Unused slots are filled with empty File objects. The beside-bundle folder wins because
        // it exists, even without logo.png, so the choice goes by existence, not by completeness.
        const auto chosen = ResourceImages::chooseFolder ({ beside, systemWide, {}, {} });
        EXPECT_EQ (chosen, beside);
        EXPECT_EQ (whatLoads (chosen), (Loaded { true, true, false }));
    }

    TEST (ResourceImageLoading, PlainFileNamedResourcesGivesThreeEmptyImages)
    {
        ScratchFolder scratch;
        const auto beside = scratch.root.getChildFile ("Resources");
        // A plain file named Resources counts as existing, so it is chosen over the complete
        // documents folder and nothing can be loaded from it.
        beside.replaceWithText ("not a folder");
        const auto documents = scratch.folder ("documents/Resources");
        writeAllPictures (documents);

        const auto chosen = ResourceImages::chooseFolder ({ beside, {}, documents, {} });
        EXPECT_EQ (chosen, beside);
        EXPECT_EQ (whatLoads (chosen), (Loaded { false, false, false }));
    }

    TEST (ResourceImageLoading, EmptySystemWideFolderWinsOverCompleteDocumentsFolder)
    {
        ScratchFolder scratch;
        const auto systemWide = scratch.folder ("system/Resources");
        const auto documents = scratch.folder ("documents/Resources");
        writeAllPictures (documents);

        const auto chosen = ResourceImages::chooseFolder (
            { scratch.root.getChildFile ("VST3/Resources"), systemWide, documents, {} });
        EXPECT_EQ (chosen, systemWide);
        EXPECT_EQ (whatLoads (chosen), (Loaded { false, false, false }));
    }

    TEST (ResourceImageLoading, EachPictureFailsAlone)
    {
        struct Case
        {
            const char* name;
            void (*spoil) (const juce::File& folder);
            Loaded expected;
        };
        // Each case writes all three pictures and then spoils one, so exactly one image should
        // come out empty: a directory in its place, text that is not a picture, or no file at all.
        const Case cases[] = {
            { "a directory named knob.png",
              [] (const juce::File& f)
              {
                  f.getChildFile ("knob.png").deleteFile();
                  f.getChildFile ("knob.png").createDirectory();
              },
              { false, true, true } },
            { "an undecodable background.png",
              [] (const juce::File& f)
              { f.getChildFile ("background.png").replaceWithText ("not a picture"); },
              { true, false, true } },
            { "no logo.png",
              [] (const juce::File& f) { f.getChildFile ("logo.png").deleteFile(); },
              { true, true, false } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ScratchFolder scratch;
            const auto folder = scratch.folder ("Resources");
            writeAllPictures (folder);
            c.spoil (folder);
            EXPECT_EQ (whatLoads (folder), c.expected);
        }
    }

    TEST (ResourceImageLoading, PicturesKeepTheirSize)
    {
        ScratchFolder scratch;
        const auto folder = scratch.folder ("Resources");
        // A different size for each picture shows the images are not scaled and that each comes
        // from its own file.
        writePicture (folder.getChildFile ("knob.png"), 64, 48);
        writePicture (folder.getChildFile ("background.png"), 700, 400);
        writePicture (folder.getChildFile ("logo.png"), 50, 50);

        const LookAndFeel lookAndFeel (folder);
        EXPECT_EQ (lookAndFeel.knobImage.getBounds(), juce::Rectangle<int> (64, 48));
        EXPECT_EQ (lookAndFeel.backgroundImage.getBounds(), juce::Rectangle<int> (700, 400));
        EXPECT_EQ (lookAndFeel.logoImage.getBounds(), juce::Rectangle<int> (50, 50));
    }

    //==============================================================================
    // The framework's PNG decoder crashes on any libpng error (seen with the system libpng), so these
    // files must be turned away before they reach it. A crash or hang here fails the whole run.
    TEST (ResourceImageLoading, BrokenPicturesLeaveTheImageEmpty)
    {
        const auto fixtures = TestPaths::testDataDir().getChildFile ("images");
        const char* const broken[] = {
            "zero-bytes.png",      // nothing at all
            "truncated.png",       // cut inside the pixel data
            "random-bytes.png",    // not a picture
            "huge-dimensions.png", // claims 100000 x 100000 pixels over a few bytes
            "truncated-jpeg.png",  // a JPEG that stops after its header
        };

        for (const auto* name : broken)
        {
            ASSERT_TRUE (fixtures.getChildFile (name).existsAsFile()) << name;
            // Each broken fixture must give an invalid image rather than a crash or a hang.
            EXPECT_FALSE (ResourceImages::load (fixtures, name).isValid()) << name;
        }

        // A valid fixture checked by one pixel, to show the refusal above does not turn every
        // picture away.
        const auto valid = ResourceImages::load (fixtures, "valid-16x16.png");
        ASSERT_TRUE (valid.isValid());
        EXPECT_EQ (valid.getPixelAt (8, 8), juce::Colour (0xffff8020));
    }

    TEST (ResourceImageLoading, PictureLargerThanTheLimitIsRefusedButOneAtTheLimitLoads)
    {
        ScratchFolder scratch;
        const auto folder = scratch.folder ("Resources");
        // 4096 loads and 4097 is refused, so the width limit is inclusive at 4096.
        writePicture (folder.getChildFile ("at-limit.png"), 4096, 1);
        writePicture (folder.getChildFile ("too-wide.png"), 4097, 1);

        EXPECT_EQ (ResourceImages::load (folder, "at-limit.png").getWidth(), 4096);
        EXPECT_FALSE (ResourceImages::load (folder, "too-wide.png").isValid());
    }

    TEST (ResourceImageLoading, EveryCopyOfTheSameFileSharesOneDecodedImage)
    {
        ScratchFolder scratch;
        const auto folder = scratch.folder ("Resources");
        writeAllPictures (folder);

        // Two look-and-feels built from the same folder, so the images come from the same file
        // paths.
        const LookAndFeel first (folder), second (folder);
        EXPECT_EQ (first.knobImage, second.knobImage); // same pixel data, from the image cache
    }
} // namespace
