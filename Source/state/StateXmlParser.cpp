#include "state/StateXmlParser.h"

#include "state/LoadRefusal.h"

#include <expat.h>

#include <limits>
#include <vector>

namespace
{
    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* parser) const { XML_ParserFree (parser); }
    };

    class TreeBuilder
    {
    public:
        TreeBuilder (int maxElementsToAccept, int maxAttributesToAccept)
            : parser (XML_ParserCreate ("UTF-8"))
            , maxElements (maxElementsToAccept)
            , maxAttributes (maxAttributesToAccept)
        {
            if (parser == nullptr)
                return;

            XML_SetUserData (parser.get(), this);
            XML_SetElementHandler (parser.get(), startElement, endElement);
            XML_SetStartDoctypeDeclHandler (parser.get(), refuseDoctype);
            XML_SetProcessingInstructionHandler (parser.get(), refuseProcessingInstruction);
        }

        juce::ValueTree parse (const char* text, std::size_t numBytes)
        {
            if (parser == nullptr)
                return {};

            if (numBytes > static_cast<std::size_t> (std::numeric_limits<int>::max()))
                return LoadRefusal::refused<juce::ValueTree> ("more text than expat takes in one call");

            const auto status = XML_Parse (parser.get(), text, static_cast<int> (numBytes), XML_TRUE);

            // Closing the root stops the parser on purpose, which expat reports as an error.
            const auto finished =
                status == XML_STATUS_OK || XML_GetErrorCode (parser.get()) == XML_ERROR_ABORTED;

            if (!finished)
                return LoadRefusal::refused<juce::ValueTree> ("not well-formed XML");
            if (refused)
                return {}; // the handler said why
            if (!rootClosed)
                return LoadRefusal::refused<juce::ValueTree> ("the text ends inside the root element");

            return root;
        }

    private:
        static TreeBuilder& from (void* userData) { return *static_cast<TreeBuilder*> (userData); }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            from (userData).open (name, attributes);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*) { from (userData).close(); }

        // A document type declaration can define entities, the classic way to make a parser expand text
        // without bound or fetch outside files. Saved states never carry one.
        static void XMLCALL refuseDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                                           int)
        {
            from (userData).refuse ("a document type declaration");
        }

        // Saved states hold nothing but the declaration (which expat does not report as an instruction)
        // and elements.
        static void XMLCALL refuseProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            from (userData).refuse ("a processing instruction");
        }

        // Properties are set before the tree joins its parent, so no change is passed up the tree.
        void open (const XML_Char* name, const XML_Char** attributes)
        {
            if (++numElements > maxElements)
                return refuse ("more elements than maxElements");
            if (!juce::XmlElement::isValidXmlName (name))
                return refuse ("an element name the framework cannot write");

            juce::ValueTree element { juce::Identifier (juce::String::fromUTF8 (name)) };

            for (auto* attribute = attributes; *attribute != nullptr; attribute += 2)
            {
                if (++numAttributes > maxAttributes)
                    return refuse ("more attributes than maxAttributes");
                if (!juce::XmlElement::isValidXmlName (attribute[0]))
                    return refuse ("an attribute name the framework cannot write");

                element.setProperty (juce::Identifier (juce::String::fromUTF8 (attribute[0])),
                                     juce::var (juce::String::fromUTF8 (attribute[1])), nullptr);
            }

            if (openElements.empty())
                root = element;
            else
                openElements.back().appendChild (element, nullptr);

            openElements.push_back (element);
        }

        // Like the framework's own reader, whatever follows the root element is not read.
        // Expat still reports the end of an empty-element tag whose start was refused, after the parser
        // was stopped: that element was never opened, so there is nothing to close.
        void close()
        {
            if (refused || openElements.empty())
                return;

            openElements.pop_back();

            if (openElements.empty())
            {
                rootClosed = true;
                XML_StopParser (parser.get(), XML_FALSE);
            }
        }

        void refuse (const char* why)
        {
            LoadRefusal::last = why;
            refused = true;
            XML_StopParser (parser.get(), XML_FALSE);
        }

        std::unique_ptr<XML_ParserStruct, ParserDeleter> parser;
        const int maxElements, maxAttributes;
        int numElements = 0, numAttributes = 0;
        juce::ValueTree root;
        std::vector<juce::ValueTree> openElements;
        bool rootClosed = false;
        bool refused = false;
    };
} // namespace

juce::ValueTree parseStateXml (const char* utf8Text, std::size_t numBytes, int maxElements, int maxAttributes)
{
    return TreeBuilder (maxElements, maxAttributes).parse (utf8Text, numBytes);
}
