# Version resources for our Windows binaries: Explorer's Details tab, the
# installer and the telemetry's version reader all read FILEVERSION, so every
# program and DLL of ours carries the project's version and names.
#
#   ulvex_version_resources(TARGET "description" [TARGET "description" ...])
# Targets that this configuration does not build are skipped.

set(ULVEX_PRODUCT_NAME "Ulvex Analyzer backend" CACHE STRING "ProductName of the Windows version resources")
set(ULVEX_COMPANY_NAME "Ulvex" CACHE STRING "CompanyName of the Windows version resources")
set(ULVEX_LEGAL_COPYRIGHT "Copyright (C) Ulvex" CACHE STRING "LegalCopyright of the Windows version resources")
# The fourth part of FILEVERSION: a release build's number, 0 for a local build.
set(ULVEX_BUILD_NUMBER 0 CACHE STRING "Fourth part of the Windows file version (0-65535)")
if(NOT ULVEX_BUILD_NUMBER MATCHES "^[0-9]+$" OR ULVEX_BUILD_NUMBER GREATER 65535)
    message(FATAL_ERROR "ULVEX_BUILD_NUMBER must be a number from 0 to 65535, not '${ULVEX_BUILD_NUMBER}'")
endif()

enable_language(RC)

function(ulvex_version_resources)
    set(ULVEX_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ULVEX_BUILD_NUMBER}")
    set(ULVEX_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${ULVEX_BUILD_NUMBER}")
    while(ARGN)
        list(POP_FRONT ARGN ULVEX_RC_TARGET ULVEX_RC_DESCRIPTION)
        if(NOT TARGET ${ULVEX_RC_TARGET})
            continue()
        endif()
        get_target_property(type ${ULVEX_RC_TARGET} TYPE)
        if(type STREQUAL "EXECUTABLE")
            set(ULVEX_RC_FILETYPE VFT_APP)
        else()
            set(ULVEX_RC_FILETYPE VFT_DLL)
        endif()
        # Two passes: the variables now, the file name (a generator
        # expression) once the target's output name is known.
        set(stage "${CMAKE_BINARY_DIR}/versioninfo/${ULVEX_RC_TARGET}.rc.in")
        configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/versioninfo.rc.in" "${stage}" @ONLY)
        set(rc "${CMAKE_BINARY_DIR}/versioninfo/${ULVEX_RC_TARGET}.rc")
        file(GENERATE OUTPUT "${rc}" INPUT "${stage}")
        set_source_files_properties("${rc}" PROPERTIES GENERATED TRUE)
        target_sources(${ULVEX_RC_TARGET} PRIVATE "${rc}")
    endwhile()
endfunction()
