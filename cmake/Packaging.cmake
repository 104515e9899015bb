# Install rules for the Linux build, laid out as Debian's own plug-in packages are, and the .deb and .tar.gz
# of that tree through CPack (scripts/package.sh). Relative to the prefix (/usr in the packages):
#   lib/vst3/VelkDelay.vst3, lib/lv2/VelkDelay.lv2, lib/lv2/VelkDelay-presets.lv2  the plug-ins, LV2 presets
#   bin/VelkDelay, bin/velk-render, share/man/man1/*.1.gz        the programs and their man pages
#   share/applications, share/icons/hicolor/128x128/apps          the desktop entry and its icon
#   share/vst3/presets/Velk/VelkDelay                            the factory .vstpreset files
#   share/Velk/brevane-vst/Resources                              the artwork, found through VELK_DEV_RESOURCES_DIR
#   share/doc/velkdelay                                           copyright and changelog
# Nothing is put loose into the shared lib/vst3 folder: the artwork has a folder of its own under share, which
# the editor searches last for every format.
if (NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET VelkDelay_Standalone OR NOT TARGET velk-render)
    return()
endif()

set (velk_packaging "${CMAKE_SOURCE_DIR}/packaging")
set (velk_staged "${CMAKE_BINARY_DIR}/packaging")
set (velk_artefacts "${CMAKE_BINARY_DIR}/VelkDelay_artefacts/${CMAKE_BUILD_TYPE}")
set (velk_packaged_prefix "/usr")
set (velk_packaged_artwork "share/Velk/brevane-vst/Resources")
set (velk_doc "share/doc/velkdelay")
string (TIMESTAMP velk_year "%Y")

# Files made at build time: the icon drawn by the artwork tool, the man pages (velk-render's from its own
# --help and --version through help2man; the standalone app takes no options, so its page is written out),
# and the changelog, gzipped as Debian expects.
set (velk_icon "${velk_staged}/velkdelay.png")
add_custom_command (OUTPUT "${velk_icon}"
    COMMAND velk_artwork --icon "${velk_icon}"
    DEPENDS velk_artwork
    VERBATIM)
set (velk_package_files "${velk_icon}")

string (TIMESTAMP VELK_MAN_DATE "%B %Y")
set (VELK_COPYRIGHT_YEAR "${velk_year}")
configure_file ("${velk_packaging}/VelkDelay.1.in" "${velk_staged}/source/VelkDelay.1" @ONLY)
configure_file ("${velk_packaging}/changelog" "${velk_staged}/source/changelog" COPYONLY)
foreach (name IN ITEMS VelkDelay.1 changelog)
    add_custom_command (OUTPUT "${velk_staged}/${name}.gz"
        COMMAND ${CMAKE_COMMAND} -E copy "${velk_staged}/source/${name}" "${velk_staged}/${name}"
        COMMAND gzip -9nf "${velk_staged}/${name}"
        DEPENDS "${velk_staged}/source/${name}"
        VERBATIM)
    list (APPEND velk_package_files "${velk_staged}/${name}.gz")
endforeach()

find_program (VELK_HELP2MAN help2man)
if (VELK_HELP2MAN)
    add_custom_command (OUTPUT "${velk_staged}/velk-render.1.gz"
        COMMAND "${VELK_HELP2MAN}" --no-info --section 1
                --name "render audio files through the VelkDelay VST3 plug-in, save its presets"
                --output "${velk_staged}/velk-render.1" $<TARGET_FILE:velk-render>
        COMMAND gzip -9nf "${velk_staged}/velk-render.1"
        DEPENDS velk-render
        VERBATIM)
    list (APPEND velk_package_files "${velk_staged}/velk-render.1.gz")
else()
    message (STATUS "help2man not found: velk-render is installed without its man page (scripts/setup.sh package)")
endif()
add_custom_target (velk_package_files ALL DEPENDS ${velk_package_files})

# Plug-in bundles hold libraries and data, none of them executable.
set (velk_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install (DIRECTORY "${velk_artefacts}/VST3/VelkDelay.vst3" DESTINATION lib/vst3 FILE_PERMISSIONS ${velk_data_permissions})
install (DIRECTORY "${velk_artefacts}/LV2/VelkDelay.lv2" DESTINATION lib/lv2 FILE_PERMISSIONS ${velk_data_permissions})
# The factory presets stay an LV2 bundle of their own, so the plug-in's bundle is exactly what the build wrote.
install (DIRECTORY "${CMAKE_SOURCE_DIR}/presets/lv2/VelkDelay-presets.lv2" DESTINATION lib/lv2
    FILE_PERMISSIONS ${velk_data_permissions})
install (TARGETS VelkDelay_Standalone velk-render RUNTIME DESTINATION bin)
# The bundles' libraries are stripped as the programs are (cpack and `cmake --install --strip`).
install (CODE "
    if (CMAKE_INSTALL_DO_STRIP)
        file (GLOB_RECURSE velk_modules \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/*/VelkDelay.*/*.so\")
        foreach (module IN LISTS velk_modules)
            execute_process (COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${module}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

install (FILES ${velk_staged}/VelkDelay.1.gz DESTINATION share/man/man1)
if (VELK_HELP2MAN)
    install (FILES ${velk_staged}/velk-render.1.gz DESTINATION share/man/man1)
endif()
install (FILES "${velk_packaging}/velkdelay.desktop" DESTINATION share/applications)
install (FILES "${velk_icon}" DESTINATION share/icons/hicolor/128x128/apps)
file (GLOB velk_vst3_presets "${CMAKE_SOURCE_DIR}/presets/*.vstpreset")
install (FILES ${velk_vst3_presets} DESTINATION share/vst3/presets/Velk/VelkDelay)
file (GLOB velk_artwork_pictures "${CMAKE_SOURCE_DIR}/Resources/*.png")
install (FILES ${velk_artwork_pictures} DESTINATION "${velk_packaged_artwork}")
install (FILES "${velk_packaging}/copyright" "${velk_staged}/changelog.gz" DESTINATION "${velk_doc}")

#==============================================================================
set (CPACK_PACKAGE_NAME "velkdelay")
set (CPACK_PACKAGE_VENDOR "Velk")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_CONTACT "Velk <packages@velk.audio>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo delay effect (VST3, LV2 and standalone)")
set (CPACK_PACKAGE_DESCRIPTION "VelkDelay by Velk is a stereo delay: each channel runs through its own
delay line of up to two seconds, fed back into itself. The delay time is set
in milliseconds or as a note division of the host's tempo; feedback, an
equal-power dry/wet mix and an output gain shape the echoes.

This package holds the VST3 and LV2 plug-ins with their factory presets, the
standalone application and velk-render, which renders audio files through
the plug-in.")
set (CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set (CPACK_PACKAGING_INSTALL_PREFIX "${velk_packaged_prefix}")
set (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set (CPACK_STRIP_FILES TRUE)
set (CPACK_GENERATOR DEB TGZ)
# The tarball holds the same usr/ tree as the .deb, without a folder around it.
set (CPACK_PACKAGE_FILE_NAME "velkdelay-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set (CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION "sound")
set (CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELK_MAKER_URL}")
set (CPACK_DEBIAN_PACKAGE_PROVIDES "lv2-plugin")
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries at run time, so dpkg-shlibdeps cannot see them.
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
# JUCE draws text with the fonts fontconfig lists; without any, the window's labels stay blank. The app opens
# the JACK library at run time when there is one (so dpkg-shlibdeps cannot see it): without it the app offers
# ALSA only. libjack-0.125 is what both JACK libraries provide.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, libjack-jackd2-0 | libjack-0.125")
set (CPACK_DEBIAN_COMPRESSION_TYPE "xz")

# The packaged editor must search the folder the package puts the artwork in.
set (velk_expected_artwork "${velk_packaged_prefix}/${velk_packaged_artwork}")
configure_file ("${CMAKE_CURRENT_LIST_DIR}/PackagingCheck.cmake.in" "${velk_staged}/PackagingCheck.cmake" @ONLY)
set (CPACK_PROJECT_CONFIG_FILE "${velk_staged}/PackagingCheck.cmake")

include (CPack)
