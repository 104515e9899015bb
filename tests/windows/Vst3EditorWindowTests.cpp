// The Windows build's editor as a Windows host shows it: the view attached to a window of the host's (an
// HWND), at its size, painted with its artwork, and compared with the same window painted on Linux
// (docs/editor.png, at the same settings: feedback 0.7, ping-pong on, the artwork beside the bundle).
// The module comes from VELK_VST3_MODULE; the Linux painting and the file the window is captured into are
// compiled in (VELK_LINUX_EDITOR_PICTURE, VELK_EDITOR_CAPTURE; a test's environment holds one variable).

#include "support/Vst3MiniHost.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>
#include <pluginterfaces/gui/iplugview.h>

#include <png.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
    using Vst3TestModule::module;
    using Vst3TestModule::parameterTitled;

    constexpr int width = 700, height = 400;

    /** A host's frame that takes every size the view asks for. */
    class Frame : public IPlugFrame
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (interfaceId, IPlugFrame::iid) ||
                FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
        {
            return view->onSize (size);
        }
    };

    /** The host's top-level window, its client area the view's size. */
    HWND createHostWindow()
    {
        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA (nullptr);
        windowClass.lpszClassName = "VelkTestHostWindow";
        windowClass.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
        RegisterClassA (&windowClass);

        RECT bounds { 0, 0, width, height };
        AdjustWindowRect (&bounds, WS_OVERLAPPEDWINDOW, FALSE);
        return CreateWindowA ("VelkTestHostWindow", "host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 100, 100,
                              bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    }

    void pumpMessagesFor (std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            MSG message;
            while (PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&message);
                DispatchMessageA (&message);
            }
            Sleep (10);
        }
    }

    /** RGBA pixels, row by row from the top. */
    using Pixels = std::vector<std::uint8_t>;

    /** The client area of the window as the screen shows it. */
    Pixels capture (HWND window)
    {
        Pixels pixels ((size_t) width * height * 4);
        HDC windowDc = GetDC (window);
        HDC memoryDc = CreateCompatibleDC (windowDc);
        BITMAPINFO info {};
        info.bmiHeader.biSize = sizeof (info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection (memoryDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* previous = SelectObject (memoryDc, bitmap);
        BitBlt (memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
        GdiFlush();
        const auto* bgra = static_cast<const std::uint8_t*> (bits);
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            pixels[i] = bgra[i + 2];
            pixels[i + 1] = bgra[i + 1];
            pixels[i + 2] = bgra[i];
            pixels[i + 3] = 255;
        }
        SelectObject (memoryDc, previous);
        DeleteObject (bitmap);
        DeleteDC (memoryDc);
        ReleaseDC (window, windowDc);
        return pixels;
    }

    Pixels readPng (const char* path)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file (&image, path) == 0)
            return {};
        image.format = PNG_FORMAT_RGBA;
        Pixels pixels (PNG_IMAGE_SIZE (image));
        if (image.width != (png_uint_32) width || image.height != (png_uint_32) height ||
            png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr) == 0)
        {
            png_image_free (&image);
            return {};
        }
        return pixels;
    }

    void writePng (const char* path, const Pixels& pixels)
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        png_image_write_to_file (&image, path, 0, pixels.data(), 0, nullptr);
    }

    /** The share of pixels whose three colours each lie within tolerance of the other picture's. */
    double shareOfMatchingPixels (const Pixels& a, const Pixels& b, int tolerance)
    {
        size_t matching = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
            if (std::abs (a[i] - b[i]) <= tolerance && std::abs (a[i + 1] - b[i + 1]) <= tolerance &&
                std::abs (a[i + 2] - b[i + 2]) <= tolerance)
                ++matching;
        return (double) matching / ((double) width * height);
    }
} // namespace

TEST (Vst3EditorWindow, AttachedToAHostsWindowItPaintsWhatLinuxPaints)
{
    const char* linuxPicture = VELK_LINUX_EDITOR_PICTURE;
    const auto expected = readPng (linuxPicture);
    ASSERT_FALSE (expected.empty()) << "cannot read a 700 x 400 PNG from " << linuxPicture;

    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    auto* controller = plugin.controllerInterface();
    ASSERT_EQ (controller->setParamNormalized (parameterTitled (plugin, "Feedback"), 0.7), kResultOk);
    ASSERT_EQ (controller->setParamNormalized (parameterTitled (plugin, "Ping Pong"), 1.0), kResultOk);

    auto* view = controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeHWND), kResultTrue);
    Frame frame;
    view->setFrame (&frame);

    // The pointer stays off the window, or a knob under it would show its value pop-up.
    SetCursorPos (0, 0);
    HWND host = createHostWindow();
    ASSERT_NE (host, nullptr);
    ShowWindow (host, SW_SHOWNORMAL);
    ASSERT_EQ (view->attached (host, kPlatformTypeHWND), kResultOk);

    ViewRect size {};
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), width);
    EXPECT_EQ (size.getHeight(), height);

    pumpMessagesFor (std::chrono::milliseconds (1500));
    const auto shown = capture (host);
    writePng (VELK_EDITOR_CAPTURE, shown);

    // Text is drawn by each system's own font rasteriser, so glyph edges differ; the rest (background,
    // artwork, knobs, switches, the echo display) must be the same. Under Wine 8 99.0 % match; without
    // the artwork (the window draws its own background and knobs) 94.0 %.
    const auto share = shareOfMatchingPixels (shown, expected, 24);
    std::printf ("%.1f %% of the pixels as on Linux\n", 100.0 * share);
    EXPECT_GE (share, 0.97);

    EXPECT_EQ (view->removed(), kResultOk);
    view->setFrame (nullptr);
    view->release();
    DestroyWindow (host);
    pumpMessagesFor (std::chrono::milliseconds (100));
}
