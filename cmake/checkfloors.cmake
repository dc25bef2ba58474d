# Fails when a source of lib/ includes a header of an area it may not use, or
# an area's target links one. An area stands on the floors below it, never
# on its own floor's neighbours or above (docs/architecture.md draws them).
# The include root is lib/ for every area, so the compiler cannot tell; this
# table can.
# cmake -DLIB=<checkout>/lib -P checkfloors.cmake

cmake_minimum_required(VERSION 3.25)

# <area>: the areas whose headers it may include besides its own. An area of
# lib/ missing here fails the check too, so a new one gets its place.
set(floors
    # ground floor
    "config:"
    "protocol:"
    # first floor
    "device: config protocol"
    "storage: config platform/sqlcipher"
    # second floor
    "measurement: config device storage"
    "telemetry: config device"
    # third floor
    "commands: config protocol device storage measurement"
    # top floor
    "link: config protocol device storage measurement telemetry commands"
    # beside the floors: the remote service's sources are generated, and the
    # platform wing stands under Qt's interfaces, using no area.
    "remote:"
    "platform/sqlcipher:"
    "platform/serialport:"
    "platform/qtgrpc:")

if(NOT LIB OR NOT IS_DIRECTORY "${LIB}")
    message(FATAL_ERROR "checkfloors: give the lib folder as -DLIB=<folder>")
endif()

set(areas "")
foreach(row IN LISTS floors)
    string(REGEX MATCH "^([^:]+):(.*)$" _ "${row}")
    set(area "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" uses)
    separate_arguments(uses UNIX_COMMAND "${uses}")
    list(APPEND areas "${area}")
    set(uses_${area} ${uses})
endforeach()

# The area a path below lib/ belongs to: platform/<layer>, else its first folder.
function(area_of path out)
    if(path MATCHES "^platform/([^/]+)/")
        set(${out} "platform/${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(path MATCHES "^([^/]+)/")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${LIB}"
    "${LIB}/*.h" "${LIB}/*.cpp" "${LIB}/*.h.in")
set(wrong "")
set(checked 0)
foreach(source IN LISTS sources)
    area_of("${source}" area)
    if(area STREQUAL "")
        continue()
    endif()
    if(NOT area IN_LIST areas)
        list(APPEND wrong "lib/${source}: the area ${area} has no row in cmake/checkfloors.cmake")
        continue()
    endif()
    file(STRINGS "${LIB}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS includes)
        string(REGEX MATCH "[\"<]([^\">]+)[\">]" _ "${line}")
        set(header "${CMAKE_MATCH_1}")
        area_of("${header}" used)
        # Headers of no area: Qt's, the system's, a folder's own, generated ones.
        if(used STREQUAL "" OR NOT used IN_LIST areas OR used STREQUAL area)
            continue()
        endif()
        math(EXPR checked "${checked} + 1")
        if(NOT used IN_LIST uses_${area})
            string(JOIN ", " may ${uses_${area}})
            if(may STREQUAL "")
                set(may "no other area")
            endif()
            list(APPEND wrong "lib/${source}: ${area} includes ${header} (${area} may use ${may})")
        endif()
    endforeach()
endforeach()

# The link lines say the same: an area's target links only the targets of
# the areas it may use (ulvex_<area>, ulvex_<layer> for platform/<layer>).
file(GLOB_RECURSE build_files LIST_DIRECTORIES false RELATIVE "${LIB}"
    "${LIB}/CMakeLists.txt" "${LIB}/*.cmake")
foreach(build_file IN LISTS build_files)
    area_of("${build_file}" area)
    if(area STREQUAL "")
        continue()
    endif()
    file(READ "${LIB}/${build_file}" text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${text}")
    foreach(call IN LISTS calls)
        string(REGEX MATCHALL "ulvex_[a-z0-9_]+" targets "${call}")
        foreach(target IN LISTS targets)
            string(REGEX REPLACE "^ulvex_" "" used "${target}")
            if(NOT used IN_LIST areas AND "platform/${used}" IN_LIST areas)
                set(used "platform/${used}")
            endif()
            if(NOT used IN_LIST areas OR used STREQUAL area)
                continue()
            endif()
            math(EXPR checked "${checked} + 1")
            if(NOT used IN_LIST uses_${area})
                list(APPEND wrong "lib/${build_file}: ${area} links ${target} (${area} may not use ${used})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(wrong)
    list(JOIN wrong "\n" text)
    message(FATAL_ERROR "Against the floors:\n${text}")
endif()
list(LENGTH sources files)
message(STATUS "checkfloors: ${files} sources; ${checked} includes and links across areas, all allowed")
