#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

/** Reads the XML text of a saved state with expat, a parser hardened against hostile input, straight into
    the value tree the state loader makes the new state.

    Each element becomes a tree whose type is its tag, each attribute a text property holding exactly the
    attribute's text whatever its name, and each child element a child tree, in document order. The
    framework's own conversion from XML is not used: it gives attributes named "base64:..." a meaning of
    their own and allocates whatever size their text claims.

    Only what a saved state can hold gets through: elements and their attributes, whose names the
    framework's writer can write back. Character data, comments and anything after the root element are
    ignored. A document type declaration, a processing instruction, a malformed document, a name the
    framework cannot represent, more than maxElements elements or more than maxAttributes attributes in
    all give an invalid tree. */
juce::ValueTree parseStateXml (const char* utf8Text, std::size_t numBytes, int maxElements,
                               int maxAttributes);
