// The SDK's interface identifiers and FUnknown helpers, for test programs that host the plug-in with
// Vst3MiniHost and link no other VST3 code. (A program that links JUCE's VST3 client has them from there.)

#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <public.sdk/source/vst/vstinitiids.cpp>

#include <pluginterfaces/gui/iplugview.h>

namespace Steinberg
{
    // The editor's view and the host's frame and run loop, which the SDK leaves to the host to define.
    DEF_CLASS_IID (IPlugFrame)
#if SMTG_OS_LINUX
    DEF_CLASS_IID (Linux::IRunLoop)
#endif
} // namespace Steinberg
