# The Windows build's tests (included by tests/CMakeLists.txt in a Windows tree). Each program is a Windows
# program that CTest runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/Windows.cmake), in the Wine prefix
# and on the X display scripts/windows.sh gives the run; gtest_discover_tests lists their tests under Wine
# too, when CTest starts, so building needs no Wine.
velk_wine_path (velk_windows_module "$<TARGET_FILE:VelkDelay_VST3>")
velk_wine_path (velk_windows_presets "${CMAKE_SOURCE_DIR}/presets")
velk_wine_path (velk_windows_linux_picture "${CMAKE_SOURCE_DIR}/docs/editor.png")
velk_wine_path (velk_windows_capture "${CMAKE_CURRENT_BINARY_DIR}/editor-on-windows.png")
# (The installer's test runs the same programs on the installed bundle: scripts/windows-package-test.sh.)
set (velk_windows_test_environment "VELK_VST3_MODULE=${velk_windows_module}")

# The module through our own VST3 host: factory and classes, echoes and ping-pong, parameters and their
# texts, every state door. (The heap-call tests skip themselves: a Windows plug-in allocates through its own
# C runtime, which no counter in the host program sees.)
add_executable (velk_vst3_tests vst3/Vst3DoorTests.cpp vst3/Vst3PresetTests.cpp vst3/Vst3ModuleTests.cpp
    support/Vst3InterfaceIds.cpp)
target_link_libraries (velk_vst3_tests PRIVATE velk_vst3_mini_host velk_allocation_counter velk_warnings
    GTest::gtest_main)
add_dependencies (velk_vst3_tests VelkDelay_VST3)
set_source_files_properties (vst3/Vst3PresetTests.cpp PROPERTIES COMPILE_DEFINITIONS
    "VELK_FACTORY_PRESETS_DIR=\"${velk_windows_presets}\"")
gtest_discover_tests (velk_vst3_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${velk_windows_test_environment}" TIMEOUT 300
               FAIL_REGULAR_EXPRESSION "${velk_fail_patterns}" LABELS windows)

# The editor in a window of a Windows host's, against the Linux painting. libpng reads and writes the
# pictures.
add_executable (velk_vst3_editor_tests windows/Vst3EditorWindowTests.cpp support/Vst3InterfaceIds.cpp)
target_link_libraries (velk_vst3_editor_tests PRIVATE velk_vst3_mini_host velk_warnings GTest::gtest_main
    "${VELK_MINGW_PNG}" "${VELK_MINGW_ZLIB}" gdi32 user32)
target_include_directories (velk_vst3_editor_tests SYSTEM PRIVATE "${VELK_MINGW_IMAGE_INCLUDE_DIR}")
add_dependencies (velk_vst3_editor_tests VelkDelay_VST3)
set_source_files_properties (windows/Vst3EditorWindowTests.cpp PROPERTIES COMPILE_DEFINITIONS
    "VELK_LINUX_EDITOR_PICTURE=\"${velk_windows_linux_picture}\";VELK_EDITOR_CAPTURE=\"${velk_windows_capture}\"")
gtest_discover_tests (velk_vst3_editor_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${velk_windows_test_environment}"
               TIMEOUT 300 FAIL_REGULAR_EXPRESSION "${velk_fail_patterns}" LABELS "windows;window"
               RESOURCE_LOCK x_display)

# The standalone app opens its window and ends with status 0 when the window is closed.
add_executable (velk_app_start_close windows/AppStartsAndCloses.cpp)
target_link_libraries (velk_app_start_close PRIVATE velk_warnings user32)
add_dependencies (velk_app_start_close VelkDelay_Standalone)
velk_wine_path (velk_windows_app "$<TARGET_FILE:VelkDelay_Standalone>")
add_test (NAME Windows.AppStartsAndClosesCleanly COMMAND velk_app_start_close "${velk_windows_app}")
set_tests_properties (Windows.AppStartsAndClosesCleanly PROPERTIES
    LABELS "windows;window" RESOURCE_LOCK x_display TIMEOUT 120 FAIL_REGULAR_EXPRESSION "${velk_fail_patterns}")

# The same on a machine whose graphics stack offers no DXGI (JUCE patch 35): a copy of the app beside a
# dxgi.dll whose factory fails, which Wine loads instead of its own (dxgi=n). The other overrides are the
# run's (scripts/windows.sh): no Mono, Gecko, sound drivers or debugger.
set (velk_no_dxgi_dir "${CMAKE_CURRENT_BINARY_DIR}/no-dxgi")
add_library (velk_no_dxgi SHARED windows/NoDxgi.cpp)
set_target_properties (velk_no_dxgi PROPERTIES OUTPUT_NAME dxgi PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${velk_no_dxgi_dir}")
target_link_libraries (velk_no_dxgi PRIVATE velk_warnings)
add_custom_command (OUTPUT "${velk_no_dxgi_dir}/VelkDelay.exe"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:VelkDelay_Standalone>" "${velk_no_dxgi_dir}/VelkDelay.exe"
    DEPENDS VelkDelay_Standalone
    VERBATIM)
add_custom_target (velk_app_without_dxgi ALL DEPENDS "${velk_no_dxgi_dir}/VelkDelay.exe" velk_no_dxgi)
add_dependencies (velk_app_start_close velk_app_without_dxgi)
velk_wine_path (velk_windows_app_without_dxgi "${velk_no_dxgi_dir}/VelkDelay.exe")
add_test (NAME Windows.AppStartsAndClosesWithoutDxgi COMMAND velk_app_start_close "${velk_windows_app_without_dxgi}")
set_tests_properties (Windows.AppStartsAndClosesWithoutDxgi PROPERTIES
    ENVIRONMENT "WINEDLLOVERRIDES=mscoree,mshtml,winealsa.drv,winepulse.drv,winedbg.exe=;dxgi=n"
    LABELS "windows;window" RESOURCE_LOCK x_display TIMEOUT 120 FAIL_REGULAR_EXPRESSION "${velk_fail_patterns}")
