# Fixes to JUCE's own code, kept as unified diffs in patches/juce/ (applied in name order) and applied at
# configure time to a copy of the JUCE modules they touch in the build tree, never to the installed JUCE.
# Each patch starts with a few lines saying why it exists and which versions need it; a line
# "Fixed-upstream-in: X.Y.Z" makes it skipped on JUCE X.Y.Z and later.
#
# A patch that does not apply to the JUCE these patches were written for stops the configuration. On
# another JUCE version, where upstream may have rewritten the code, it is skipped with a warning.
#
# velk_use_patched_juce (target) makes a target compile against the patched copy: the plug-in client's
# wrapper sources are swapped for the copy's for every target, and the copy comes first on the target's
# include path, so headers such as juce_VST3Common.h are read from it too.

set (velk_juce_patches_written_for 7.0.5)
set (velk_juce_patch_dir "${CMAKE_SOURCE_DIR}/patches/juce")
set (velk_juce_stage "${CMAKE_BINARY_DIR}/juce-patch-stage")
set (VELK_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

find_program (VELK_PATCH_PROGRAM patch)
if (NOT VELK_PATCH_PROGRAM)
    message (FATAL_ERROR "The 'patch' program is needed to apply patches/juce/ (run scripts/setup.sh)")
endif()

# CONFIGURE_DEPENDS: a patch added or removed makes the next build configure again, as a changed one does.
file (GLOB velk_juce_patches CONFIGURE_DEPENDS "${velk_juce_patch_dir}/*.patch")
list (SORT velk_juce_patches)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velk_juce_patches})

# Which patches this JUCE needs, and which module folders they touch.
set (velk_applicable_patches)
set (velk_patched_modules)
foreach (patch_file IN LISTS velk_juce_patches)
    get_filename_component (patch_name "${patch_file}" NAME_WE)
    file (STRINGS "${patch_file}" fixed_line REGEX "^Fixed-upstream-in: [0-9.]+" LIMIT_COUNT 1)
    if (fixed_line)
        string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" fixed_in "${fixed_line}")
        if (JUCE_VERSION VERSION_GREATER_EQUAL fixed_in)
            message (STATUS "JUCE patch ${patch_name}: skipped, JUCE ${JUCE_VERSION} has the change since ${fixed_in}")
            continue()
        endif()
    endif()
    file (STRINGS "${patch_file}" touched REGEX "^\\+\\+\\+ b/")
    foreach (line IN LISTS touched)
        string (REGEX REPLACE "^\\+\\+\\+ b/([^/]+)/.*" "\\1" module "${line}")
        list (APPEND velk_patched_modules "${module}")
    endforeach()
    list (APPEND velk_applicable_patches "${patch_file}")
endforeach()
list (REMOVE_DUPLICATES velk_patched_modules)

# Patch a fresh copy, then bring over only the files whose contents changed since the last configuration,
# so that configuring again does not rebuild what includes them.
file (REMOVE_RECURSE "${velk_juce_stage}")
foreach (module IN LISTS velk_patched_modules)
    file (COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${velk_juce_stage}")
endforeach()

# Every hunk must match its context exactly (no fuzz). On the JUCE the patches were written for, a hunk that
# applies only at another line (an offset) is an error as well: the code moved, and the patch is checked
# again by hand rather than trusted to have landed where it should.
foreach (patch_file IN LISTS velk_applicable_patches)
    get_filename_component (patch_name "${patch_file}" NAME_WE)
    set (patch_arguments --forward --batch --fuzz=0 -p1 -d "${velk_juce_stage}" -i "${patch_file}")
    execute_process (COMMAND "${VELK_PATCH_PROGRAM}" --dry-run ${patch_arguments}
        RESULT_VARIABLE dry_run_result OUTPUT_VARIABLE dry_run_output ERROR_VARIABLE dry_run_output)
    set (written_for_this_juce FALSE)
    if (JUCE_VERSION VERSION_EQUAL velk_juce_patches_written_for)
        set (written_for_this_juce TRUE)
    endif()
    if (NOT dry_run_result EQUAL 0)
        if (written_for_this_juce)
            message (FATAL_ERROR "JUCE patch ${patch_name} does not apply to JUCE ${JUCE_VERSION}:\n${dry_run_output}")
        endif()
        message (WARNING "JUCE patch ${patch_name}: skipped, JUCE ${JUCE_VERSION} has other code there; check whether it still needs the fix")
        continue()
    endif()
    if (dry_run_output MATCHES "offset|fuzz")
        if (written_for_this_juce)
            message (FATAL_ERROR "JUCE patch ${patch_name} applies to JUCE ${JUCE_VERSION} only at other lines:\n${dry_run_output}")
        endif()
        message (WARNING "JUCE patch ${patch_name} applies to JUCE ${JUCE_VERSION} at other lines; check where:\n${dry_run_output}")
    endif()
    execute_process (COMMAND "${VELK_PATCH_PROGRAM}" ${patch_arguments}
        RESULT_VARIABLE apply_result OUTPUT_VARIABLE apply_output ERROR_VARIABLE apply_output)
    if (NOT apply_result EQUAL 0)
        message (FATAL_ERROR "JUCE patch ${patch_name} passed its dry run but failed to apply:\n${apply_output}")
    endif()
    message (STATUS "JUCE patch ${patch_name}: applied")
endforeach()

# A module no patch touches any more leaves the copy, or its stale sources would stay first on the include
# path of a reused tree.
file (GLOB velk_copied_modules LIST_DIRECTORIES true RELATIVE "${VELK_PATCHED_JUCE_DIR}" "${VELK_PATCHED_JUCE_DIR}/*")
foreach (module IN LISTS velk_copied_modules)
    if (NOT module IN_LIST velk_patched_modules)
        file (REMOVE_RECURSE "${VELK_PATCHED_JUCE_DIR}/${module}")
        message (STATUS "JUCE patches: ${module} is no longer patched, its copy is removed")
    endif()
endforeach()

file (GLOB_RECURSE velk_staged_files RELATIVE "${velk_juce_stage}" "${velk_juce_stage}/*")
foreach (file IN LISTS velk_staged_files)
    get_filename_component (folder "${VELK_PATCHED_JUCE_DIR}/${file}" DIRECTORY)
    file (MAKE_DIRECTORY "${folder}")
    file (COPY_FILE "${velk_juce_stage}/${file}" "${VELK_PATCHED_JUCE_DIR}/${file}" ONLY_IF_DIFFERENT)
endforeach()
file (REMOVE_RECURSE "${velk_juce_stage}")

function (velk_use_patched_juce target)
    if (velk_patched_modules)
        target_include_directories (${target} BEFORE PRIVATE "${VELK_PATCHED_JUCE_DIR}")
    endif()
endfunction()

# The plug-in client's wrapper sources reach the format targets through these interface libraries.
if ("juce_audio_plugin_client" IN_LIST velk_patched_modules)
    foreach (client IN ITEMS VST3 LV2 Standalone AU AUv3 VST Unity AAX)
        if (TARGET juce_audio_plugin_client_${client})
            get_target_property (client_sources juce_audio_plugin_client_${client} INTERFACE_SOURCES)
            list (TRANSFORM client_sources REPLACE "^${JUCE_MODULES_DIR}/juce_audio_plugin_client/"
                "${VELK_PATCHED_JUCE_DIR}/juce_audio_plugin_client/")
            set_property (TARGET juce_audio_plugin_client_${client} PROPERTY INTERFACE_SOURCES ${client_sources})
        endif()
    endforeach()
endif()

# A patched module's own sources (not only the client's) are compiled from the copy by every target that uses
# the module, plug-in and host side alike.
foreach (module IN ITEMS juce_audio_devices juce_audio_processors juce_events juce_graphics juce_gui_basics)
    if (module IN_LIST velk_patched_modules AND TARGET ${module})
        get_target_property (module_sources ${module} INTERFACE_SOURCES)
        list (TRANSFORM module_sources REPLACE "^${JUCE_MODULES_DIR}/${module}/" "${VELK_PATCHED_JUCE_DIR}/${module}/")
        set_property (TARGET ${module} PROPERTY INTERFACE_SOURCES ${module_sources})
    endif()
endforeach()
