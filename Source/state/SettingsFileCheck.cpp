/*
 * Checks the standalone app's settings file before the framework reads it and renames it aside
 * when it cannot be used. whatIsWrongWith reads the file through BoundedFileReader and parses it
 * with element and attribute limits, giving an empty string for a usable file. freeNameBeside
 * picks an unused sibling name, and setAsideIfDamaged renames the file to it and reports the
 * outcome on standard error.
 */
#include "state/SettingsFileCheck.h"

#include "state/BoundedFileReader.h"
#include "state/StateXmlParser.h"

#include <cstdio>
#include <iostream>

namespace
{
    // The app writes a handful of elements and attributes; a state's own limits are generous for them.
    constexpr int maxSettingsElements = 256;
    constexpr int maxSettingsAttributes = 1024;

    /** Why the settings cannot be used, or an empty string when they can. */
    juce::String whatIsWrongWith (const juce::File& settingsFile)
    {
        juce::String whyNot;
        const auto data = BoundedFileReader::read (settingsFile.getFullPathName(),
                                                   SettingsFileCheck::maxSettingsFileBytes, whyNot);
        if (!data.has_value())
            return whyNot;

        const auto document = parseStateXml (static_cast<const char*> (data->getData()), data->getSize(),
                                             maxSettingsElements, maxSettingsAttributes);
        // Any parse result whose root is not of type PROPERTIES counts as damaged, and the reason
        // becomes the text after "is" in the message.
        if (!document.hasType ("PROPERTIES"))
            return "not a settings document";

        return {};
    }

    juce::File freeNameBeside (const juce::File& file)
    {
        auto candidate = file.getSiblingFile (file.getFileName() + ".damaged");

        // Tries "<name>.damaged", then "<name>.damaged-2", "-3" and so on; a name held by a
        // symbolic link counts as taken even when exists() does not report it, so the rename never
        // replaces anything.
        for (int number = 2; candidate.exists() || candidate.isSymbolicLink(); ++number)
            candidate = file.getSiblingFile (file.getFileName() + ".damaged-" + juce::String (number));

        return candidate;
    }
} // namespace

juce::File SettingsFileCheck::setAsideIfDamaged (const juce::File& settingsFile)
{
    // A dangling symbolic link counts as present, so it is checked and, since reading it fails,
    // moved aside.
    if (!settingsFile.exists() && !settingsFile.isSymbolicLink())
        return {};

    const auto wrong = whatIsWrongWith (settingsFile);

    if (wrong.isEmpty())
        return {};

    const auto aside = freeNameBeside (settingsFile);

    // On failure the damaged file stays where it is, and only the message on standard error sets
    // this case apart from a sound file.
    if (std::rename (settingsFile.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        std::cerr << "VelkDelay: the settings file " << settingsFile.getFullPathName() << " is " << wrong
                  << " and cannot be moved aside; starting with the default settings" << std::endl;
        return {};
    }

    std::cerr << "VelkDelay: the settings file " << settingsFile.getFullPathName() << " is " << wrong
              << "; it was moved to " << aside.getFullPathName()
              << " and the app starts with its default settings" << std::endl;
    return aside;
}
