// The SDK's interface identifiers and FUnknown helpers, for test programs that host the plug-in with
// Vst3MiniHost and link no other VST3 code. (A program that links JUCE's VST3 client has them from there.)

#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <public.sdk/source/vst/vstinitiids.cpp>
