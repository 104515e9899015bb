/*
 * Loads a VST3 module from a bundle or binary path and hosts its first audio effect class for
 * tests, using only the SDK's interfaces. Module opens the library, runs its entry function and
 * holds the plug-in factory. Plugin takes that factory, creates the component and its controller,
 * connects them, and drives setUp, activate, process and deactivate over one input bus and one
 * output bus. MemoryStream carries state bytes in and out, ParameterChanges and ParameterQueue
 * carry sample-accurate parameter points into process, and HostApplication answers the plug-in's
 * host queries. ComponentHandler records edit and restart calls, noting which of them fall inside
 * a state call marked by StateCall.
 */
#include "support/Vst3MiniHost.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Steinberg;

namespace Vst3MiniHost
{
    namespace
    {
        // Where the binary sits in a bundle: <name>.vst3/Contents/<platform folder>/<binary>.
#if defined(_WIN32)
        constexpr const char* platformFolder = "x86_64-win";
        constexpr const char* binarySuffix = ".vst3";
#else
        constexpr const char* platformFolder = "x86_64-linux";
        constexpr const char* binarySuffix = ".so";
#endif

        // Maps a bundle path to the binary inside it. A path that does not end in .vst3 is
        // returned as it is, so a test can also name a binary directly. For example, on Linux
        // /b/VelkDelay.vst3 becomes /b/VelkDelay.vst3/Contents/x86_64-linux/VelkDelay.so.
        std::string moduleBinaryIn (const std::string& path)
        {
            const auto bundleSuffix = std::string (".vst3");
            // A path no longer than ".vst3" itself cannot be a bundle name, so it is passed
            // through unchanged.
            if (path.size() <= bundleSuffix.size() ||
                path.compare (path.size() - bundleSuffix.size(), bundleSuffix.size(), bundleSuffix) != 0)
                return path;

            // On Windows the binary itself ends in .vst3 too: a path into Contents names the binary.
            if (path.find ("/Contents/") != std::string::npos ||
                path.find ("\\Contents\\") != std::string::npos)
                return path;

            // With no separator the whole path is the bundle name; otherwise the name is the part
            // after the last slash or backslash.
            const auto slash = path.find_last_of ("/\\");
            const auto name = path.substr (slash == std::string::npos ? 0 : slash + 1);
            return path + "/Contents/" + platformFolder + "/" +
                   name.substr (0, name.size() - bundleSuffix.size()) + binarySuffix;
        }

        // Returns the interface with a reference the caller must release, or null when the object
        // is null or does not offer it.
        template <typename Interface> Interface* queryFrom (FUnknown* object)
        {
            void* result = nullptr;
            if (object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk)
                return static_cast<Interface*> (result);
            return nullptr;
        }

        // Clearing the pointer after the release means a second call on the same pointer does
        // nothing.
        template <typename Interface> void releaseAndClear (Interface*& object)
        {
            if (object != nullptr)
                object->release();
            object = nullptr;
        }

        // The SDK's strings are UTF-16. The conversions cover the Basic Multilingual Plane, which holds
        // every character the tests type; anything past it, or a malformed sequence, becomes U+FFFD.
        constexpr char32_t replacementCharacter = 0xfffd;

        // Decodes one, two and three byte sequences. For "é" (C3 A9): 0xC3 >> 5 is 6, so length is
        // 2, c starts at 0x03, and the continuation byte gives (3 << 6) | 0x29 = 0xE9. A lead byte
        // that fits no case, such as a stray continuation byte or the first of a four byte
        // sequence, gets length 0.
        std::u16string utf16From (const std::string& utf8)
        {
            std::u16string result;
            for (size_t i = 0; i < utf8.size();)
            {
                const auto lead = (unsigned char) utf8[i];
                const auto length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 0;
                char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1fu) : (lead & 0x0fu);
                // A sequence cut short by the end of the string is invalid as well.
                auto valid = length != 0 && i + (size_t) length <= utf8.size();
                for (int k = 1; valid && k < length; ++k)
                {
                    const auto next = (unsigned char) utf8[i + (size_t) k];
                    valid = (next >> 6) == 0x2;
                    c = (c << 6) | (next & 0x3fu);
                }
                result.push_back ((char16_t) (valid ? c : replacementCharacter));
                // After a bad sequence only one byte is skipped, so each byte of a four byte
                // sequence becomes its own U+FFFD.
                i += valid ? (size_t) length : 1;
            }
            return result;
        }

        // Reads at most 128 units, the size of a String128, so an unterminated buffer cannot be
        // read past its end. Units below 0x80 take one byte and those below 0x800 take two; for
        // example 0xE9 becomes C3 A9. Any other unit takes three bytes.
        std::string utf8From (const Vst::TChar* text)
        {
            std::string result;
            for (size_t i = 0; i < 128 && text[i] != 0; ++i)
            {
                const auto c = (char32_t) (char16_t) text[i];
                if (c < 0x80)
                    result.push_back ((char) c);
                else if (c < 0x800)
                    result += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
                else
                    result += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)),
                                (char) (0x80 | (c & 0x3f)) };
            }
            return result;
        }
    } // namespace

    //==============================================================================
    Module* Module::open (const std::string& path, std::string& error)
    {
        // Builds the binary path first, so a bundle and a direct binary path load the same way.
        const auto binary = moduleBinaryIn (path);
        EntryPoints entry;
#if defined(_WIN32)
        // Windows modules are entered through InitDll and ExitDll, which take no arguments. LoadLibrary wants
        // backslashes.
        auto windowsPath = binary;
        std::replace (windowsPath.begin(), windowsPath.end(), '/', '\\');
        auto* library = LoadLibraryA (windowsPath.c_str());
        void* handle = library;

        if (library == nullptr)
        {
            error = binary + " cannot be loaded (error " + std::to_string (GetLastError()) + ")";
            return nullptr;
        }

        // Each missing symbol comes back as null, and the single check below reports all of them
        // together.
        const auto find = [library] (const char* name)
        { return reinterpret_cast<void*> (GetProcAddress (library, name)); };
        const auto initDll = reinterpret_cast<bool (*)()> (find ("InitDll"));
        entry.moduleExit = reinterpret_cast<bool (*)()> (find ("ExitDll"));
        entry.getPluginFactory = reinterpret_cast<IPluginFactory* (*) ()> (find ("GetPluginFactory"));
        const bool hasEntry = initDll != nullptr;
#else
        // RTLD_NOW resolves every symbol at load, so an unresolved dependency makes the load fail
        // here and not during a later call.
        auto* handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            error = dlerror();
            return nullptr;
        }

        // ModuleEntry is given the library handle; the constructor calls it.
        entry.moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        entry.moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
        entry.getPluginFactory =
            reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));
        const bool hasEntry = entry.moduleEntry != nullptr;
#endif

        // All three entry points must exist before a Module is made, so the constructor and
        // destructor can call them without checks.
        if (!hasEntry || entry.moduleExit == nullptr || entry.getPluginFactory == nullptr)
        {
            error = binary + " lacks a VST3 entry point";
            return nullptr;
        }

#if defined(_WIN32)
        return new Module (entry, handle, initDll);
#else
        return new Module (entry, handle);
#endif
    }

    Module::Module (EntryPoints entryPoints, void* libraryHandle, bool (*initDll)())
        : entry (entryPoints)
        , handle (libraryHandle)
    {
        // The factory is fetched only when the entry function reports success; otherwise factory()
        // gives no factory and Plugin stops at once.
        const bool entered = initDll != nullptr ? initDll() : entry.moduleEntry (handle);
        if (entered)
            pluginFactory = entry.getPluginFactory();
    }

    Module::~Module()
    {
        // The factory is released before ModuleExit, while the module can still run its code.
        releaseAndClear (pluginFactory);
        entry.moduleExit();
        // The library stays loaded, as most hosts keep a module for the whole session.
    }

    //==============================================================================
    MemoryStream::MemoryStream (std::vector<std::uint8_t> initial, bool sizeable)
        : data (std::move (initial))
        , isSizeable (sizeable)
    {
    }

    // Each successful query adds a reference that the caller owns.
    tresult PLUGIN_API MemoryStream::queryInterface (const TUID interfaceId, void** obj)
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream::iid) ||
            FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }

        // ISizeableStream is offered only when the stream was built sizeable, so a test can give
        // the plug-in streams with and without it.
        if (isSizeable && FUnknownPrivate::iidEqual (interfaceId, ISizeableStream::iid))
        {
            addRef();
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Returns kResultOk even when nothing is left to read. With 10 bytes at position 8, asking for
    // 5 copies 2 and leaves position at 10. A negative request, or a position past the end, reads
    // 0 bytes.
    tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
    {
        const auto available = std::max<int64> (0, (int64) data.size() - position);
        const auto count = (int32) std::min<int64> (std::max (0, numBytes), available);

        if (count > 0)
            std::memcpy (buffer, data.data() + position, (size_t) count);

        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    // Grows the buffer to fit, so writing after a seek past the end fills the gap with zeros.
    tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
    {
        if (numBytes < 0)
            return kInvalidArgument;

        const auto end = (size_t) position + (size_t) numBytes;
        if (end > data.size())
            data.resize (end);

        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position = (int64) end;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    // Any mode other than kIBSeekCur or kIBSeekEnd counts from the start. A target before the
    // start is refused, and position stays where it was; a target past the end is allowed.
    tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64) data.size() : 0;
        if (base + pos < 0)
            return kResultFalse;

        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API MemoryStream::tell (int64* pos)
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultTrue;
    }

    tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
    {
        size = (int64) data.size();
        return kResultOk;
    }

    // Changes only the size; the read and write position does not move.
    tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
    {
        if (size < 0)
            return kInvalidArgument;
        data.resize ((size_t) size);
        return kResultOk;
    }

    //==============================================================================
    void ParameterQueue::reset (Vst::ParamID id)
    {
        // Emptying the queue lets its slot be used again for another parameter without releasing
        // memory.
        parameterId = id;
        numPoints = 0;
    }

    tresult PLUGIN_API ParameterQueue::queryInterface (const TUID interfaceId, void** obj)
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IParamValueQueue::iid) ||
            FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // Points are handed back in the order they were added; they are not sorted by sample offset.
    tresult PLUGIN_API ParameterQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
    {
        if (index < 0 || index >= numPoints)
            return kInvalidArgument;
        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    // The queue has room for maxPoints points; once it is full, further points are refused with
    // kResultFalse.
    tresult PLUGIN_API ParameterQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
    {
        if (numPoints >= maxPoints)
            return kResultFalse;
        points[(size_t) numPoints] = { sampleOffset, value };
        index = numPoints++;
        return kResultOk;
    }

    //==============================================================================
    void ParameterChanges::add (Vst::ParamID id, int32 sampleOffset, double value)
    {
        // Finds or opens the queue for the id and appends one point to it. When every queue slot
        // is taken by other ids, the point is dropped without any report.
        int32 index = 0;
        if (auto* queue = addParameterData (id, index))
            queue->addPoint (sampleOffset, value, index);
    }

    tresult PLUGIN_API ParameterChanges::queryInterface (const TUID interfaceId, void** obj)
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IParameterChanges::iid) ||
            FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
    {
        return index >= 0 && index < numQueues ? &queues[(size_t) index] : nullptr;
    }

    // A linear search keeps all points for one id in a single queue, as the VST3 parameter-change
    // layout expects. A new id takes the next free slot, up to maxQueues.
    Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id,
                                                                          int32& index)
    {
        for (int32 i = 0; i < numQueues; ++i)
        {
            if (queues[(size_t) i].getParameterId() == id)
            {
                index = i;
                return &queues[(size_t) i];
            }
        }

        if (numQueues >= maxQueues)
            return nullptr;

        queues[(size_t) numQueues].reset (id);
        index = numQueues;
        return &queues[(size_t) numQueues++];
    }

    //==============================================================================
    tresult PLUGIN_API HostApplication::queryInterface (const TUID interfaceId, void** obj)
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IHostApplication::iid) ||
            FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // Widens each ASCII character to a UTF-16 unit and copies the terminating zero too.
    tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
    {
        const char* ours = "Velk test host";
        for (size_t i = 0;; ++i)
        {
            name[i] = (Vst::TChar) ours[i];
            if (ours[i] == 0)
                break;
        }
        return kResultOk;
    }

    tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
    {
        // No host messages or attribute lists: a plug-in must cope without them.
        *obj = nullptr;
        return kNotImplemented;
    }

    //==============================================================================
    tresult PLUGIN_API ComponentHandler::queryInterface (const TUID interfaceId, void** obj)
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler::iid) ||
            FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // Each edit and restart call is accepted with kResultOk and recorded by note.
    tresult PLUGIN_API ComponentHandler::beginEdit (Vst::ParamID id)
    {
        note ("beginEdit (" + std::to_string (id) + ")");
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::performEdit (Vst::ParamID id, Vst::ParamValue value)
    {
        note ("performEdit (" + std::to_string (id) + ", " + std::to_string (value) + ")");
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::endEdit (Vst::ParamID id)
    {
        note ("endEdit (" + std::to_string (id) + ")");
        return kResultOk;
    }

    tresult PLUGIN_API ComponentHandler::restartComponent (int32 flags)
    {
        note ("restartComponent (" + std::to_string (flags) + ")");
        return kResultOk;
    }

    // Calls made while no StateCall is open are only counted. Calls made during one are recorded
    // with that call's name, and marked when they come from a thread other than the one that
    // opened it.
    void ComponentHandler::note (const std::string& call)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (currentStateCall == nullptr)
        {
            ++callsOutside;
            return;
        }
        insideCalls.push_back (call + " inside " + currentStateCall +
                               (std::this_thread::get_id() == stateCallThread ? "" : " on another thread"));
    }

    std::vector<std::string> ComponentHandler::callsInsideStateCalls() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return insideCalls;
    }

    // Marks a state call as running for the lifetime of this object, so note can attribute handler
    // calls to it. Calls do not nest: the destructor clears the mark whatever was open before.
    ComponentHandler::StateCall::StateCall (ComponentHandler& h, const char* name)
        : handler (h)
    {
        const std::lock_guard<std::mutex> guard (handler.lock);
        handler.currentStateCall = name;
        handler.stateCallThread = std::this_thread::get_id();
    }

    ComponentHandler::StateCall::~StateCall()
    {
        const std::lock_guard<std::mutex> guard (handler.lock);
        handler.currentStateCall = nullptr;
    }

    //==============================================================================
    Plugin::Plugin (Module& module)
    {
        // Without a factory, every pointer stays null and the plug-in is left unusable.
        auto* factory = module.factory();
        if (factory == nullptr)
            return;

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            // Only the first class in the audio effect category is tried; the loop stops there
            // even when creating it fails.
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) != kResultOk ||
                std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;

            void* instance = nullptr;
            if (factory->createInstance (info.cid, Vst::IComponent::iid, &instance) == kResultOk)
                component = static_cast<Vst::IComponent*> (instance);
            break;
        }

        if (component == nullptr || component->initialize (&host) != kResultOk)
            return;

        processor = queryFrom<Vst::IAudioProcessor> (component);

        // A plug-in whose component is also its edit controller gets no second instance, and the
        // flag keeps it from being connected to itself or terminated twice.
        if ((controller = queryFrom<Vst::IEditController> (component)) != nullptr)
        {
            controllerIsComponent = true;
        }
        else
        {
            TUID controllerId {};
            void* instance = nullptr;
            if (component->getControllerClassId (controllerId) == kResultOk &&
                factory->createInstance (controllerId, Vst::IEditController::iid, &instance) == kResultOk)
                controller = static_cast<Vst::IEditController*> (instance);

            // A separate controller that fails to initialize is released, and the plug-in then
            // runs without a controller.
            if (controller != nullptr && controller->initialize (&host) != kResultOk)
                releaseAndClear (controller);
        }

        // Connects both directions before the handler is set and the state is passed over, so the
        // plug-in can exchange messages during that first state transfer.
        connectComponentAndController (true);

        if (controller != nullptr)
        {
            controller->setComponentHandler (&handler);
            // Gives the controller the component's current state, as a host does after loading. It
            // runs inside a StateCall, so any handler calls the controller makes in response are
            // recorded.
            setControllerComponentState (componentState());
        }
    }

    // Tears down in reverse order: handler, connection, controller, processor, then the component
    // itself.
    Plugin::~Plugin()
    {
        if (controller != nullptr)
            controller->setComponentHandler (nullptr);
        connectComponentAndController (false);

        if (controller != nullptr && !controllerIsComponent)
            controller->terminate();
        releaseAndClear (controller);
        releaseAndClear (processor);
        if (component != nullptr)
            component->terminate();
        releaseAndClear (component);
    }

    void Plugin::connectComponentAndController (bool shouldConnect)
    {
        // Either query may give null; releaseAndClear below does nothing for a null pointer.
        auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

        if (componentPoint != nullptr && controllerPoint != nullptr && !controllerIsComponent)
        {
            if (shouldConnect)
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }
            else
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }
        }

        releaseAndClear (componentPoint);
        releaseAndClear (controllerPoint);
    }

    std::vector<Vst::ParameterInfo> Plugin::parameters() const
    {
        std::vector<Vst::ParameterInfo> result;
        // With no controller the list is empty; any index whose info the controller refuses is
        // skipped.
        for (int32 i = 0; controller != nullptr && i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk)
                result.push_back (info);
        }
        return result;
    }

    // Asks for one input bus and one output bus with the same layout: mono when channels is 1, and
    // stereo for any other count. Returns false if the plug-in refuses the layout or the
    // processing setup.
    bool Plugin::setUp (double sampleRate, int32 maxBlock, int channels)
    {
        numChannels = channels;
        auto arrangement = channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;

        if (processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
            return false;

        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk)
            return false;

        // The buffers start out as silence. The pointer arrays below point into these vectors, so
        // they stay valid until the next setUp replaces them.
        inputs.assign ((size_t) channels, std::vector<float> ((size_t) maxBlock, 0.0f));
        outputs.assign ((size_t) channels, std::vector<float> ((size_t) maxBlock, 0.0f));
        inputPointers.clear();
        outputPointers.clear();
        for (int c = 0; c < channels; ++c)
        {
            inputPointers.push_back (inputs[(size_t) c].data());
            outputPointers.push_back (outputs[(size_t) c].data());
        }

        inputBus.numChannels = channels;
        inputBus.channelBuffers32 = inputPointers.data();
        outputBus.numChannels = channels;
        outputBus.channelBuffers32 = outputPointers.data();

        // The transport is set to playing in 4/4 from sample 0; the tempo is filled in on every
        // process call.
        context = {};
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                        Vst::ProcessContext::kTimeSigValid;
        context.sampleRate = sampleRate;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;

        data = {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.processContext = &context;
        return true;
    }

    bool Plugin::activate()
    {
        // setProcessing counts as succeeding unless it returns kInternalError, so a plug-in that
        // answers with kNotImplemented still activates.
        return component->setActive (true) == kResultOk && processor->setProcessing (true) != kInternalError;
    }

    bool Plugin::deactivate()
    {
        processor->setProcessing (false);
        return component->setActive (false) == kResultOk;
    }

    // After each block the project position moves on by its length: three blocks of 512 frames
    // start the fourth at sample 1536. The changes pointer is used only during this call.
    tresult Plugin::process (int32 numFrames, ParameterChanges* changes, double bpm)
    {
        data.numSamples = numFrames;
        data.inputParameterChanges = changes;
        context.tempo = bpm;
        const auto result = processor->process (data);
        context.projectTimeSamples += numFrames;
        return result;
    }

    tresult Plugin::setComponentState (const std::vector<std::uint8_t>& state, bool sizeableStream)
    {
        MemoryStream stream (state, sizeableStream);
        // The StateCall is declared after the stream, so it ends before the stream is destroyed,
        // once setState has returned.
        const ComponentHandler::StateCall inside (handler, "IComponent::setState");
        return component->setState (&stream);
    }

    // A component that fails getState gives an empty vector, the same result as an empty state.
    std::vector<std::uint8_t> Plugin::componentState()
    {
        MemoryStream stream;
        if (component->getState (&stream) != kResultOk)
            return {};
        return stream.bytes();
    }

    tresult Plugin::setControllerComponentState (const std::vector<std::uint8_t>& state)
    {
        MemoryStream stream (state);
        const ComponentHandler::StateCall inside (handler, "IEditController::setComponentState");
        return controller->setComponentState (&stream);
    }

    std::optional<std::string> Plugin::parameterText (Vst::ParamID id, double normalised) const
    {
        Vst::String128 text {};
        if (controller == nullptr || controller->getParamStringByValue (id, normalised, text) != kResultOk)
            return std::nullopt;
        // The controller may fill all 128 units, so the last one is forced to zero before
        // decoding.
        text[127] = 0;
        return utf8From (text);
    }

    std::optional<double> Plugin::parameterValueForText (Vst::ParamID id, const std::string& utf8) const
    {
        auto text = utf16From (utf8);
        // Keeps at most 127 units; the zero-initialised buffer then always ends in a terminator.
        text.resize (std::min<size_t> (text.size(), 127));
        Vst::String128 buffer {};
        std::copy (text.begin(), text.end(), buffer);

        // If the controller returns kResultOk without writing a value, -1.0 is what the caller
        // gets back.
        Vst::ParamValue normalised = -1.0;
        if (controller == nullptr || controller->getParamValueByString (id, buffer, normalised) != kResultOk)
            return std::nullopt;
        return normalised;
    }

    // Runs inside a StateCall, so any edit or restart calls the controller makes while loading its
    // own state are recorded.
    tresult Plugin::setControllerState (const std::vector<std::uint8_t>& state)
    {
        MemoryStream stream (state);
        const ComponentHandler::StateCall inside (handler, "IEditController::setState");
        return controller->setState (&stream);
    }
} // namespace Vst3MiniHost
