/*
 * Checks what a host sees of the built VST3 module: the scanned description, the raw factory's
 * vendor data and class identifiers, the module's exported symbols, the parameter list with its
 * defaults and texts, the accepted bus layouts and the program list. Most tests go through
 * HostedPlugin::scan or HostedPlugin::load. RawFactory instead opens the module file itself and
 * calls its factory entry point, so those checks see the module with no wrapper in between.
 * classId and hostIdOf rebuild expected identifiers from raw values, so the tests compare against
 * numbers derived the same way each time.
 */
#include "HostedPlugin.h"
#include "support/TestPaths.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <array>
#include <cstring>

namespace
{
    using GetFactoryFunction = Steinberg::IPluginFactory* (*) ();

    /** The raw VST3 factory of the built module, as a host sees it before any wrapper gets involved. */
    struct RawFactory
    {
        // If the module fails to open or lacks the entry point, factory stays null; every user
        // asserts on that before going on.
        RawFactory()
        {
            if (library.open (TestPaths::builtVst3Module().getFullPathName()))
                if (auto get = (GetFactoryFunction) library.getFunction ("GetPluginFactory"))
                    factory = get();
        }

        // The factory is released in the destructor body, which runs before the library member is
        // destroyed, so the module's code is still loaded when release is called.
        ~RawFactory()
        {
            if (factory != nullptr)
                factory->release();
        }

        juce::DynamicLibrary library;
        Steinberg::IPluginFactory* factory = nullptr;
    };

    // Builds a 16-byte class ID from two words, each most significant byte first, followed by the
    // eight ASCII bytes of the literal; for example, word0 0xABCDEF01 fills bytes 0 to 3 with AB
    // CD EF 01.
    std::array<juce::uint8, 16> classId (juce::uint32 word0, juce::uint32 word1)
    {
        const auto bigEndian = [] (juce::uint32 w)
        {
            return std::array<juce::uint8, 4> { (juce::uint8) (w >> 24), (juce::uint8) (w >> 16),
                                                (juce::uint8) (w >> 8), (juce::uint8) w };
        };
        std::array<juce::uint8, 16> id {};
        const auto a = bigEndian (word0), b = bigEndian (word1);
        std::copy (a.begin(), a.end(), id.begin());
        std::copy (b.begin(), b.end(), id.begin() + 4);
        std::memcpy (id.data() + 8, "VelkVelk", 8);
        return id;
    }

    // Folds each character's code into h as h * 31 + c, with uint32 wrap-around, then clears the
    // top bit so the int is never negative; for example, "ab" gives 97 * 31 + 98 = 3105.
    int hostIdOf (const juce::String& id)
    {
        juce::uint32 h = 0;
        for (auto c : id)
            h = 31 * h + (juce::uint32) c;
        return (int) (h & 0x7fffffff);
    }
} // namespace

TEST (HostScan, DescriptionShowsTheProductIdentity)
{
    const auto found = HostedPlugin::scan();
    // A single description means the scan reports the module's one audio class, not the controller
    // class beside it.
    ASSERT_EQ (found.size(), 1);
    const auto& d = *found[0];
    EXPECT_EQ (d.name, "VelkDelay");
    EXPECT_EQ (d.manufacturerName, "Velk");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (d.hasSharedContainer == false);
}

TEST (HostScan, FactoryListsTwoClassesWithFixedIdentifiers)
{
    RawFactory raw;
    ASSERT_NE (raw.factory, nullptr);

    Steinberg::PFactoryInfo info {};
    ASSERT_EQ (raw.factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Velk");
    EXPECT_EQ (juce::String (info.url), "https://velk.audio");
    EXPECT_STREQ (info.email, "");
    // The comparison is exact, so any flag set besides kUnicode fails it.
    EXPECT_EQ (info.flags, Steinberg::PFactoryInfo::kUnicode);

    ASSERT_EQ (raw.factory->countClasses(), 2);
    // The two IDs share their first word and differ only in the second; the order matches the
    // factory's class indices, with the processor first and the controller second.
    const std::array<juce::uint8, 16> expectedIds[] = { classId (0xABCDEF01, 0x9182FAEB),
                                                        classId (0xABCDEF01, 0x1234ABCD) };
    const char* expectedCategories[] = { "Audio Module Class", "Component Controller Class" };

    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo classInfo {};
        ASSERT_EQ (raw.factory->getClassInfo (i, &classInfo), Steinberg::kResultOk);
        EXPECT_STREQ (classInfo.name, "VelkDelay");
        EXPECT_STREQ (classInfo.category, expectedCategories[i]);
        EXPECT_EQ (classInfo.cardinality, Steinberg::PClassInfo::kManyInstances);
        // All 16 bytes are compared, including the fixed ASCII tail that classId appends.
        EXPECT_EQ (std::memcmp (classInfo.cid, expectedIds[i].data(), 16), 0) << "class " << i;
    }
}

TEST (HostScan, ModuleExportsOnlyTheEntryPoints)
{
    juce::ChildProcess nm;
    // Needs nm on the PATH; -D with --defined-only lists only the dynamic symbols the module
    // defines, one name per line.
    ASSERT_TRUE (nm.start (juce::StringArray { "nm", "-D", "--defined-only", "--format=just-symbols",
                                               TestPaths::builtVst3Module().getFullPathName() }));
    auto symbols = juce::StringArray::fromLines (nm.readAllProcessOutput().trim());
    symbols.removeEmptyStrings();
    // A case-sensitive sort makes the comparison independent of the order nm prints in.
    symbols.sort (false);
    EXPECT_EQ (symbols, (juce::StringArray { "GetPluginFactory", "ModuleEntry", "ModuleExit" }))
        << symbols.joinIntoString (", ");
}

TEST (HostInstance, ShowsSevenParametersAndTheClientsBypass)
{
    auto plugin = HostedPlugin::load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VelkDelay");

    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
        float defaultNormalised;
    };
    // Feedback's default is 0.5 / 0.95 because its top end is 95 %, as the next test shows. Output
    // Gain reads 0 dB at 12/18 and -12 dB at 0, which fits a linear 18 dB span.
    const Expected expected[] = {
        { "delayTime", "Delay Time", "500.0 ms", 0.6595f },
        { "delayMode", "Delay Mode", "MS", 0.0f },
        { "delayBeats", "Beat Division", "1/4", 0.2f },
        { "feedback", "Feedback", "50 %", 0.5f / 0.95f },
        { "mix", "Mix", "50 %", 0.5f },
        { "outputGain", "Output Gain", "0.0 dB", 12.0f / 18.0f },
        { "pingPong", "Ping Pong", "Stereo", 0.0f },
    };

    const auto& params = plugin->getParameters();
    // Eight parameters: the seven in expected, in this order, then the bypass that the client adds
    // at the end.
    ASSERT_EQ (params.size(), 8);
    for (int i = 0; i < 7; ++i)
    {
        // The cast gives access to getParameterID; the host reports each ID as the decimal text of
        // hostIdOf of the plug-in's string ID.
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (1024), expected[i].name);
        EXPECT_EQ (p->getParameterID(), juce::String (hostIdOf (expected[i].id))) << expected[i].id;
        EXPECT_NEAR (p->getDefaultValue(), expected[i].defaultNormalised, 1.0e-4) << expected[i].id;
        // A freshly loaded instance must hold each default as its current value too.
        EXPECT_NEAR (p->getValue(), expected[i].defaultNormalised, 1.0e-4) << expected[i].id;
        EXPECT_EQ (p->getCurrentValueAsText(), expected[i].defaultText) << expected[i].id;
    }

    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (plugin->getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, params[7]);
    EXPECT_EQ (bypass->getName (1024), "Bypass");
    // The bypass ID is checked as a literal rather than through hostIdOf.
    EXPECT_EQ (bypass->getParameterID(), "1652125811");
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST (HostInstance, HostSetsParametersAndReadsTheirTexts)
{
    auto plugin = HostedPlugin::load();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* name;
        float normalised;
        const char* text;
    };
    const Case cases[] = {
        { "Delay Time", 0.5f, "199.3 ms" }, { "Delay Mode", 1.0f, "Beats" },
        { "Beat Division", 1.0f, "1/8 T" }, { "Feedback", 1.0f, "95 %" },
        { "Mix", 0.25f, "25 %" },           { "Output Gain", 0.0f, "-12.0 dB" },
        { "Ping Pong", 1.0f, "Ping Pong" },
    };

    // Each case sets one parameter on the same instance and reads back its text right away, so
    // earlier cases do not change what later ones read.
    for (const auto& c : cases)
    {
        auto* p = HostedPlugin::parameterNamed (*plugin, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        HostedPlugin::setFromHost (*p, c.normalised);
        EXPECT_EQ (p->getCurrentValueAsText(), c.text) << c.name;
    }
}

TEST (HostInstance, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto plugin = HostedPlugin::load (48000.0, 512, false);
    ASSERT_NE (plugin, nullptr);

    using Set = juce::AudioChannelSet;
    // Builds a layout with exactly one input bus and one output bus.
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    // Mismatched channel counts are refused, and so is the 5.1 layout below, even though its input
    // and output match.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));

    // A layout the plug-in took must also be the one it reports afterwards.
    ASSERT_TRUE (plugin->setBusesLayout (layout (Set::mono(), Set::mono())));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);
}

TEST (HostInstance, SingleProgramInTheFactoryListIsNamedDefault)
{
    auto plugin = HostedPlugin::load();
    ASSERT_NE (plugin, nullptr);

    // visitVST3Client is called only for a VST3 instance; otherwise component stays null and the
    // assert below fails.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    plugin->getExtensions (finder);
    ASSERT_NE (finder.component, nullptr);

    // The component and controller of one instance share the processor through this interface.
    const Steinberg::TUID sharedProcessorIid = INLINE_UID (0x0101ABAB, 0xABCDEF01, 0x56656C6B, 0x56656C6B);

    Steinberg::FUnknown* shared = nullptr;
    // A successful queryInterface adds a reference, which the release at the end gives back.
    ASSERT_EQ (finder.component->queryInterface (sharedProcessorIid, (void**) &shared), Steinberg::kResultOk);
    // JUCE's shared processor object is itself the unit-info interface its controller forwards to.
    auto* units = static_cast<Steinberg::Vst::IUnitInfo*> (shared);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    // The list name is a UTF-16 String128, so it is read through CharPointer_UTF16 rather than as
    // a char string.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) list.name)),
               "Factory Presets");
    EXPECT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    // getProgramName takes the list's own id, not its index, plus the program index within that
    // list.
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)),
               "Default");

    shared->release();
}
