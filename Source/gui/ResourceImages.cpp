#include "gui/ResourceImages.h"

#include <cstring>
#include <limits>
#include <vector>

// Where JUCE decodes PNGs with the system's libpng (Linux distributions build it that way), its error
// handling cannot recover from a libpng error, so files are checked through libpng first.
#if !JUCE_INCLUDE_PNGLIB_CODE && !JUCE_MAC && !JUCE_IOS
#define VELK_CHECK_PNG_WITH_LIBPNG 1
#include <csetjmp>
// libpng's declarations exactly as JUCE's PNG loader makes them, inside juce::pnglibNamespace: declared
// anywhere else, its types would be other C++ types of the same names, and the link-time optimiser would
// report every libpng function both files call as declared two ways.
namespace juce::pnglibNamespace
{
    extern "C"
    {
#include <png.h>
#include <pngconf.h>
    }
} // namespace juce::pnglibNamespace
#else
#define VELK_CHECK_PNG_WITH_LIBPNG 0
#endif

#ifndef VELK_DEV_RESOURCES_DIR
#define VELK_DEV_RESOURCES_DIR "/usr/local/share/Velk/brevane-vst/Resources"
#endif

namespace ResourceImages
{
    namespace
    {
#if VELK_CHECK_PNG_WITH_LIBPNG
        using namespace juce::pnglibNamespace;
#endif
        // More than 4096 pixels on a side is of no use to a 700 x 400 window. Decoding holds a picture twice
        // (the decoder's rows plus the image), so 4096 x 4096 already costs 128 MB for a moment; a header
        // claiming more is refused before any pixel memory is asked for (JUCE's decoder would otherwise try
        // to allocate it all at once, 40 GB for a 100000 x 100000 header).
        constexpr juce::uint32 maxPictureSide = 4096;

        /** Reads the signature and the IHDR chunk that every PNG starts with. */
        bool startsAsPngOfSaneSize (juce::InputStream& stream)
        {
            constexpr unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
            unsigned char header[24] {}; // signature, chunk length, chunk type, width, height

            if (stream.read (header, (int) sizeof (header)) != (int) sizeof (header) ||
                std::memcmp (header, signature, sizeof (signature)) != 0 ||
                std::memcmp (header + 12, "IHDR", 4) != 0)
                return false;

            const auto width = juce::ByteOrder::bigEndianInt (header + 16);
            const auto height = juce::ByteOrder::bigEndianInt (header + 20);
            return width >= 1 && height >= 1 && width <= maxPictureSide && height <= maxPictureSide;
        }

#if VELK_CHECK_PNG_WITH_LIBPNG

        // The framework's PNG decoder, built against the system libpng, cannot recover from a libpng
        // error: a truncated or corrupt file, or one whose header claims more pixels than memory holds,
        // crashes the host. So every file is first read through libpng here, with proper error
        // recovery, a size limit and a single row of memory; only a file that decodes cleanly to its
        // end is handed on to the framework.
        class PngCheck
        {
        public:
            explicit PngCheck (juce::InputStream& source)
                : input (source)
                , png (png_create_read_struct (PNG_LIBPNG_VER_STRING, this, onError, onWarning))
                , info (png != nullptr ? png_create_info_struct (png) : nullptr)
            {
            }

            ~PngCheck() { png_destroy_read_struct (&png, &info, nullptr); }

            bool decodesCleanly()
            {
                if (png == nullptr || info == nullptr)
                    return false;

                png_set_read_fn (png, this, readFromStream);
                png_set_user_limits (png, maxPictureSide, maxPictureSide);

                if (!readHeader())
                    return false;

                std::vector<png_byte> row (png_get_rowbytes (png, info));
                return readPixelsAndEnd (row.data());
            }

        private:
            // The same transformations the framework's decoder asks for, so that both reads take the
            // same path through libpng. Kept free of objects with destructors because of the longjmp.
            bool readHeader()
            {
                if (setjmp (png_jmpbuf (png)) != 0)
                    return false;

                png_read_info (png, info);

                if (png_get_bit_depth (png, info) == 16)
                    png_set_strip_16 (png);

                png_set_expand (png);
                png_set_gray_to_rgb (png);
                png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
                passes = png_set_interlace_handling (png);
                png_read_update_info (png, info);
                return true;
            }

            bool readPixelsAndEnd (png_bytep row)
            {
                if (setjmp (png_jmpbuf (png)) != 0)
                    return false;

                const auto height = png_get_image_height (png, info);

                for (int pass = 0; pass < passes; ++pass)
                    for (png_uint_32 y = 0; y < height; ++y)
                        png_read_row (png, row, nullptr);

                png_read_end (png, nullptr);
                return true;
            }

            static void readFromStream (png_structp p, png_bytep data, size_t length)
            {
                auto& self = *static_cast<PngCheck*> (png_get_io_ptr (p));

                if (length > (size_t) std::numeric_limits<int>::max() ||
                    self.input.read (data, (int) length) != (int) length)
                    png_error (p, "unexpected end of file");
            }

            [[noreturn]] static void onError (png_structp p, png_const_charp) { png_longjmp (p, 1); }
            static void onWarning (png_structp, png_const_charp) {}

            juce::InputStream& input;
            png_structp png;
            png_infop info;
            int passes = 1;
        };

#endif

        /** Only PNG content is accepted: the files are PNGs by name, and JUCE's JPEG decoder, the other one
            that would be tried, cannot recover from a broken file either. */
        bool isSafeToDecode (const juce::File& file)
        {
            juce::FileInputStream stream (file);

            if (!stream.openedOk() || !startsAsPngOfSaneSize (stream))
                return false;

#if VELK_CHECK_PNG_WITH_LIBPNG
            stream.setPosition (0);
            return PngCheck (stream).decodesCleanly();
#else
            return true;
#endif
        }
    } // namespace

    namespace
    {
        const auto velkFolder = juce::String ("Velk/brevane-vst/Resources");

        // A Unix or macOS path is no absolute path on Windows (juce::File asserts on it): there both
        // fixed folders are inside the folder Windows names for every user's application data
        // (C:\ProgramData), where the installer puts the artwork.
        juce::File systemWideFolder()
        {
#if JUCE_WINDOWS
            return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                .getChildFile ("Velk/Brevane/Resources");
#else
            return juce::File ("/Library/Application Support/Velk/Brevane/Resources");
#endif
        }

        juce::File developmentFolder()
        {
#if JUCE_WINDOWS
            return juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory)
                .getChildFile (velkFolder);
#else
            return juce::File (VELK_DEV_RESOURCES_DIR);
#endif
        }
    } // namespace

    Candidates candidatesFor (const juce::File& moduleFile)
    {
        // <folder>/<name>.vst3/Contents/<arch or MacOS>/<binary>: three levels up is the bundle itself.
        const auto bundle = moduleFile.getParentDirectory().getParentDirectory().getParentDirectory();

        return {
            bundle.getParentDirectory().getChildFile ("Resources"), systemWideFolder(),
            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (velkFolder),
            developmentFolder()
        };
    }

    Candidates candidatesForThisModule()
    {
        return candidatesFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    }

    juce::File chooseFolder (const Candidates& candidates)
    {
        for (const auto* candidate :
             { &candidates.besideBundle, &candidates.systemWide, &candidates.userDocuments })
            if (candidate->exists())
                return *candidate;

        return candidates.development;
    }

    juce::Image load (const juce::File& folder, const char* fileName)
    {
        const auto file = folder.getChildFile (fileName);

        if (!file.existsAsFile() || !isSafeToDecode (file))
            return {};

        return juce::ImageCache::getFromFile (file);
    }
} // namespace ResourceImages
