// Arbitrary properties handed to the plug-in as an LV2 host hands it a state: through the state
// interface's restore(), under the key the client stores its state with or another, as a string, an
// integer, a chunk or another type. The LV2 client is linked in, built with the same instrumentation as
// everything else, and driven through the LV2 descriptor with a URID map and options of our own.
//
// For every input: no sanitizer report, the restore within the work bound (FuzzWorkBound.h), a refused
// property leaves the stored state as it was, an accepted one stores a state that restores again into the
// same text, and the next block of audio is finite. Half the mutations of a state string decode it, change
// the document inside as a document (StateDocumentMutator.h) and encode it again.

#include "FuzzWorkBound.h"
#include "RefusalTally.h"
#include "StateDocumentMutator.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);

namespace
{
    [[noreturn]] void fail (const char* invariant)
    {
        std::fprintf (stderr, "LV2 state invariant broken: %s\n", invariant);
        std::abort();
    }

    constexpr uint32_t blockSize = 512;
    constexpr size_t atomBytes = 8192;

    class Host
    {
    public:
        Host()
        {
            map = { this, &Host::mapUri };
            const auto intType = mapUri (this, LV2_ATOM__Int);
            options = {
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, mapUri (this, LV2_BUF_SIZE__maxBlockLength),
                                     sizeof (int32_t), intType, &maxBlock },
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, mapUri (this, LV2_BUF_SIZE__minBlockLength),
                                     sizeof (int32_t), intType, &minBlock },
                LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
            };
            features = { LV2_Feature { LV2_URID__map, &map },
                         LV2_Feature { LV2_OPTIONS__options, options.data() },
                         LV2_Feature { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
            for (auto& feature : features)
                featureList.push_back (&feature);
            featureList.push_back (nullptr);
        }

        static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& ids = static_cast<Host*> (handle)->ids;
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        }

        LV2_URID id (const std::string& uri) { return mapUri (this, uri.c_str()); }
        const LV2_Feature* const* list() const { return featureList.data(); }

    private:
        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map map {};
        int32_t maxBlock = (int32_t) blockSize, minBlock = 1;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
    };

    struct Property
    {
        uint32_t key = 0, type = 0;
        std::string bytes;
    };

    /** One instance with its ports connected to buffers of its own (stereo: two audio inputs, two
        outputs, the event input and output, latency, free-wheeling and enabled). */
    class Instance
    {
    public:
        Instance (Host& hostToUse, const LV2_Descriptor& descriptorToUse)
            : host (hostToUse)
            , descriptor (descriptorToUse)
        {
            handle = descriptor.instantiate (&descriptor, 48000.0, "", host.list());
            if (handle == nullptr)
                fail ("the plug-in instantiates");

            for (uint32_t port = 0; port < 4; ++port)
                descriptor.connect_port (handle, port, audio[port].data());
            for (uint32_t port = 4; port < 6; ++port)
                descriptor.connect_port (handle, port, events[port - 4].data());
            descriptor.connect_port (handle, 6, &latency);
            descriptor.connect_port (handle, 7, &freeWheeling);
            descriptor.connect_port (handle, 8, &enabled);
            descriptor.activate (handle);
            state =
                static_cast<const LV2_State_Interface*> (descriptor.extension_data (LV2_STATE__interface));
        }

        Property store()
        {
            Property stored;
            state->save (handle, &storeProperty, &stored, 0, host.list());
            return stored;
        }

        LV2_State_Status restore (const Property& property)
        {
            return state->restore (handle, &retrieveProperty, const_cast<Property*> (&property), 0,
                                   host.list());
        }

        void checkAudioIsFinite()
        {
            for (int channel = 0; channel < 2; ++channel)
                audio[(size_t) channel].fill (0.5f);
            auto* in = reinterpret_cast<LV2_Atom_Sequence*> (events[0].data());
            in->atom = { sizeof (LV2_Atom_Sequence_Body), host.id (LV2_ATOM__Sequence) };
            in->body = { 0, 0 };
            auto* out = reinterpret_cast<LV2_Atom*> (events[1].data());
            *out = { (uint32_t) (atomBytes - sizeof (LV2_Atom)), host.id (LV2_ATOM__Chunk) };

            descriptor.run (handle, blockSize);

            for (size_t channel = 2; channel < 4; ++channel)
                for (const auto sample : audio[channel])
                    if (!std::isfinite (sample))
                        fail ("finite audio after a restore");
        }

    private:
        static LV2_State_Status storeProperty (LV2_State_Handle target, uint32_t key, const void* value,
                                               size_t size, uint32_t type, uint32_t)
        {
            *static_cast<Property*> (target) = { key, type,
                                                 std::string (static_cast<const char*> (value), size) };
            return LV2_STATE_SUCCESS;
        }

        static const void* retrieveProperty (LV2_State_Handle source, uint32_t key, size_t* size,
                                             uint32_t* type, uint32_t* flags)
        {
            const auto& property = *static_cast<const Property*> (source);
            if (key != property.key)
                return nullptr;
            *size = property.bytes.size();
            *type = property.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return property.bytes.data();
        }

        Host& host;
        const LV2_Descriptor& descriptor;
        LV2_Handle handle = nullptr;
        const LV2_State_Interface* state = nullptr;
        std::array<std::array<float, blockSize>, 4> audio {};
        std::array<std::vector<std::uint64_t>, 2> events { std::vector<std::uint64_t> (atomBytes / 8),
                                                           std::vector<std::uint64_t> (atomBytes / 8) };
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    };

    Host* host = nullptr;
    Instance* plugin = nullptr;
    Instance* reopened = nullptr;
    Property freshState;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto* descriptor = lv2_descriptor (0);
    if (descriptor == nullptr)
        fail ("the module has a descriptor");

    host = new Host();
    plugin = new Instance (*host, *descriptor);
    reopened = new Instance (*host, *descriptor);
    freshState = plugin->store();
    FuzzWorkBound::install();
    RefusalTally::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || plugin->restore (freshState) != LV2_STATE_SUCCESS)
        return 0;

    // The first byte picks the key and the type; the rest is the value.
    static const char* const types[] = { LV2_ATOM__String, LV2_ATOM__Int, LV2_ATOM__Chunk, LV2_ATOM__Float };
    const auto keys = std::array<uint32_t, 3> { freshState.key,
                                                host->id (std::string (lv2_descriptor (0)->URI) + ":Program"),
                                                host->id ("urn:velk:other") };
    Property property { keys[(data[0] & 0x0f) % 3], host->id (types[(data[0] >> 4) % 4]),
                        std::string (reinterpret_cast<const char*> (data + 1), size - 1) };

    auto result = LV2_STATE_ERR_UNKNOWN;
    FuzzWorkBound::check (size, [&] { result = plugin->restore (property); });
    RefusalTally::afterLoad();
    const auto stored = plugin->store();

    if (result != LV2_STATE_SUCCESS && stored.bytes != freshState.bytes)
        fail ("a refused property changes nothing");

    // Reopened as a fresh instance reopens a session.
    reopened->restore (freshState);
    if (reopened->restore (stored) != LV2_STATE_SUCCESS)
        fail ("the state stored after a restore restores again");

    if (reopened->store().bytes != stored.bytes)
        fail ("the state stored after a restore is stored the same again");

    plugin->checkAudioIsFinite();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    // Only a string under the state's key holds a block, in the framework's base-64 text.
    return StateDocumentMutator::mutate (
        data, size, maxSize, seed,
        [] (const std::string& input, size_t maxInput, std::string& block, size_t& maxBlock)
        {
            if (input.empty() || ((std::uint8_t) input[0] & 0x0f) % 3 != 0 ||
                ((std::uint8_t) input[0] >> 4) % 4 != 0)
                return false;
            block = StateDocuments::fromJuceBase64 (input.substr (1));
            maxBlock = maxInput > 16 ? (maxInput - 16) / 4 * 3 : 0;
            return block.compare (0, 4, "VC2!") == 0;
        },
        [] (const std::string& input, const std::string& block)
        { return input.substr (0, 1) + StateDocuments::juceBase64 (block); });
}
