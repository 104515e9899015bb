#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** Reads the XML text of a saved state with expat, a parser hardened against hostile input, into the
    element tree the state loader turns into a value tree.

    Only what a saved state can hold gets through: elements and their attributes, whose names the
    framework's writer can write back. Character data, comments and anything after the root element are
    ignored. A document type declaration, a processing instruction, a malformed document, a name the
    framework cannot represent, or more than maxElements elements give nullptr. */
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8Text, std::size_t numBytes, int maxElements);
