#pragma once

// A VST3 host reduced to what the tests and the fuzzer need, written against the SDK's interface headers
// alone: no host library of its own, so whatever it sees (heap calls, crashes, refusals) comes from the
// plug-in module. Everything it hands the plug-in while processing is allocated before processing starts.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vst3MiniHost
{
    using Steinberg::int32;
    using Steinberg::int64;
    using Steinberg::tresult;

    /** The module's three entry points, from a loaded bundle or linked in. */
    struct EntryPoints
    {
        bool (*moduleEntry) (void*) = nullptr;
        bool (*moduleExit)() = nullptr;
        Steinberg::IPluginFactory* (*getPluginFactory)() = nullptr;
    };

    /** A module: entered once, its factory kept until it is exited. */
    class Module
    {
    public:
        /** Opens the binary inside a .vst3 bundle (or the binary itself). */
        static Module* open (const std::string& path, std::string& error);
        /** A Windows module is entered through InitDll, which takes no argument, instead of moduleEntry
            (its ExitDll is the moduleExit). */
        explicit Module (EntryPoints entryPoints, void* libraryHandle = nullptr, bool (*initDll)() = nullptr);
        ~Module();

        Steinberg::IPluginFactory* factory() const { return pluginFactory; }
        bool isValid() const { return pluginFactory != nullptr; }

        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

    private:
        EntryPoints entry;
        void* handle = nullptr;
        Steinberg::IPluginFactory* pluginFactory = nullptr;
    };

    /** A byte stream for IComponent::setState and getState, sizeable or not (the client reads the two
        kinds along different paths). */
    class MemoryStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
    {
    public:
        explicit MemoryStream (std::vector<std::uint8_t> initial = {}, bool sizeable = true);
        virtual ~MemoryStream() = default;

        const std::vector<std::uint8_t>& bytes() const { return data; }

        tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
        Steinberg::uint32 PLUGIN_API release() override { return --refCount; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
        tresult PLUGIN_API tell (int64* pos) override;
        tresult PLUGIN_API getStreamSize (int64& size) override;
        tresult PLUGIN_API setStreamSize (int64 size) override;

    private:
        std::vector<std::uint8_t> data;
        int64 position = 0;
        bool isSizeable;
        std::atomic<Steinberg::uint32> refCount { 1 };
    };

    /** One parameter's points in one block, with room for them reserved up front. */
    class ParameterQueue : public Steinberg::Vst::IParamValueQueue
    {
    public:
        static constexpr int maxPoints = 16;

        void reset (Steinberg::Vst::ParamID id);

        tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return parameterId; }
        int32 PLUGIN_API getPointCount() override { return numPoints; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset,
                                     Steinberg::Vst::ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                     int32& index) override;

    private:
        Steinberg::Vst::ParamID parameterId = 0;
        int32 numPoints = 0;
        std::array<std::pair<int32, Steinberg::Vst::ParamValue>, maxPoints> points {};
    };

    /** The parameter changes of one block. */
    class ParameterChanges : public Steinberg::Vst::IParameterChanges
    {
    public:
        static constexpr int maxQueues = 16;

        void clear() { numQueues = 0; }
        /** Adds a point, or does nothing when the reserved room is used up. */
        void add (Steinberg::Vst::ParamID id, int32 sampleOffset, double value);

        tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        int32 PLUGIN_API getParameterCount() override { return numQueues; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                       int32& index) override;

    private:
        int32 numQueues = 0;
        std::array<ParameterQueue, maxQueues> queues {};
    };

    /** What the host tells the plug-in about itself. */
    class HostApplication : public Steinberg::Vst::IHostApplication
    {
    public:
        tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
        tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override;
    };

    /** The host's side of the controller: edits and restart requests. A host that holds its own lock for the
        whole of a state call (IComponent::setState, IEditController::setComponentState or setState) cannot
        take such a call while it is in one, from the same thread or another; each one made then is kept,
        named, for the tests to see. Calls made at other times are only counted. */
    class ComponentHandler : public Steinberg::Vst::IComponentHandler
    {
    public:
        tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
        tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id,
                                        Steinberg::Vst::ParamValue value) override;
        tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
        tresult PLUGIN_API restartComponent (int32 flags) override;

        /** Marks the host as inside one of its state calls for as long as it lives. */
        class StateCall
        {
        public:
            StateCall (ComponentHandler& h, const char* name);
            ~StateCall();
            StateCall (const StateCall&) = delete;
            StateCall& operator= (const StateCall&) = delete;

        private:
            ComponentHandler& handler;
        };

        /** Each call the plug-in made while the host was inside a state call, as "call (argument) inside
            stateCall", with "on another thread" where it came from elsewhere. */
        std::vector<std::string> callsInsideStateCalls() const;
        int callsOutsideStateCalls() const { return callsOutside.load(); }

    private:
        void note (const std::string& call);

        mutable std::mutex lock;
        const char* currentStateCall = nullptr;
        std::thread::id stateCallThread;
        std::vector<std::string> insideCalls;
        std::atomic<int> callsOutside { 0 };
    };

    /** One instance of the plug-in: component and controller, connected as a DAW connects them. */
    class Plugin
    {
    public:
        explicit Plugin (Module& module);
        ~Plugin();

        bool isValid() const { return processor != nullptr && controller != nullptr; }

        /** The controller's parameters, in its order. */
        std::vector<Steinberg::Vst::ParameterInfo> parameters() const;

        /** Sets up processing with numChannels in and out (1 or 2) and keeps buffers for maxBlock frames. */
        bool setUp (double sampleRate, int32 maxBlock, int numChannels);
        bool activate();
        bool deactivate();

        /** Processes numFrames of the kept buffers, with the given changes and tempo. */
        tresult process (int32 numFrames, ParameterChanges* changes, double bpm);

        /** The kept buffers, channel by channel. */
        std::vector<float>& input (int channel) { return inputs[(size_t) channel]; }
        std::vector<float>& output (int channel) { return outputs[(size_t) channel]; }

        tresult setComponentState (const std::vector<std::uint8_t>& state, bool sizeableStream = true);
        std::vector<std::uint8_t> componentState();
        /** Hands the component's state to the controller, as hosts do after loading a project. */
        tresult setControllerComponentState (const std::vector<std::uint8_t>& state);
        tresult setControllerState (const std::vector<std::uint8_t>& state);

        /** The text the controller shows for a parameter at a normalised value (getParamStringByValue), in
            UTF-8; nothing when it refuses. */
        std::optional<std::string> parameterText (Steinberg::Vst::ParamID id, double normalised) const;
        /** The normalised value the controller reads from a text, as a host asks when the user types into
            its own field for the parameter (getParamValueByString); nothing when it refuses. */
        std::optional<double> parameterValueForText (Steinberg::Vst::ParamID id,
                                                     const std::string& utf8) const;

        Steinberg::Vst::IComponent* componentInterface() const { return component; }
        Steinberg::Vst::IAudioProcessor* processorInterface() const { return processor; }
        Steinberg::Vst::IEditController* controllerInterface() const { return controller; }
        /** What the controller has called on the host, and when. */
        const ComponentHandler& componentHandler() const { return handler; }

        Plugin (const Plugin&) = delete;
        Plugin& operator= (const Plugin&) = delete;

    private:
        /** Connects the two through their connection points, as DAWs do, or disconnects them. */
        void connectComponentAndController (bool shouldConnect);

        HostApplication host;
        ComponentHandler handler;
        Steinberg::Vst::IComponent* component = nullptr;
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
        Steinberg::Vst::IEditController* controller = nullptr;
        bool controllerIsComponent = false;

        int numChannels = 0;
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<float*> inputPointers, outputPointers;
        Steinberg::Vst::AudioBusBuffers inputBus {}, outputBus {};
        Steinberg::Vst::ProcessContext context {};
        Steinberg::Vst::ProcessData data {};
    };
} // namespace Vst3MiniHost
