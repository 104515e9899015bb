#pragma once

// The editor frame a Linux VST3 host hands a plug-in's view, which is also the host's run loop: the plug-in
// asks the frame for IRunLoop and has its file descriptors (its X connection among them) run by the host.

#include <pluginterfaces/gui/iplugview.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <poll.h>

namespace Vst3MiniHost
{
    /** Counts the references the plug-in takes on the frame and gives back, and runs the plug-in's file
        descriptors when asked, as a host's event loop does. */
    class RunLoopFrame : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interfaceId, void** obj) override
        {
            using Steinberg::FUnknownPrivate::iidEqual;
            if (iidEqual (interfaceId, Steinberg::Linux::IRunLoop::iid))
                *obj = static_cast<Steinberg::Linux::IRunLoop*> (this);
            else if (iidEqual (interfaceId, Steinberg::IPlugFrame::iid) ||
                     iidEqual (interfaceId, Steinberg::FUnknown::iid))
                *obj = static_cast<Steinberg::IPlugFrame*> (this);
            else
            {
                *obj = nullptr;
                return Steinberg::kNoInterface;
            }
            addRef();
            return Steinberg::kResultOk;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
        Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }

        Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view,
                                                  Steinberg::ViewRect* newSize) override
        {
            return view != nullptr ? view->onSize (newSize) : Steinberg::kInvalidArgument;
        }

        Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                            Steinberg::Linux::FileDescriptor fd) override
        {
            handlers.emplace_back (handler, fd);
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API
        unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
        {
            handlers.erase (std::remove_if (handlers.begin(), handlers.end(),
                                            [handler] (const auto& h) { return h.first == handler; }),
                            handlers.end());
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*,
                                                     Steinberg::Linux::TimerInterval) override
        {
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override
        {
            return Steinberg::kResultOk;
        }

        /** Calls the handlers whose descriptors are readable, for a while. */
        void run (std::chrono::milliseconds duration)
        {
            runUntil ([] { return false; }, duration);
        }

        /** Calls the handlers whose descriptors are readable until the condition holds or the time is up;
            returns the condition. */
        bool runUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
        {
            const auto end = std::chrono::steady_clock::now() + timeout;
            while (!condition())
            {
                if (std::chrono::steady_clock::now() >= end)
                    return false;

                // A handler may register and unregister descriptors while it runs.
                const auto current = handlers;
                std::vector<pollfd> fds;
                for (const auto& h : current)
                    fds.push_back ({ h.second, POLLIN, 0 });
                if (fds.empty() || ::poll (fds.data(), (nfds_t) fds.size(), 10) <= 0)
                    continue;
                for (size_t i = 0; i < fds.size(); ++i)
                    if ((fds[i].revents & POLLIN) != 0)
                        current[i].first->onFDIsSet (fds[i].fd);
            }
            return true;
        }

        /** References taken on this object less those given back. */
        int references = 0;
        std::vector<std::pair<Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor>> handlers;
    };
} // namespace Vst3MiniHost
