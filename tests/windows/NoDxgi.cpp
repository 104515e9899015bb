// A dxgi.dll that offers no DXGI: CreateDXGIFactory fails, as on a machine whose graphics stack has none (no
// usable driver, some remote sessions and virtual machines). Loaded in place of the system's by the test
// that starts the app with it (Windows.AppStartsAndClosesWithoutDxgi).

#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory (REFIID, void** factory)
{
    if (factory != nullptr)
        *factory = nullptr;
    return E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory1 (REFIID riid, void** factory)
{
    return CreateDXGIFactory (riid, factory);
}
