# Files that compile alone in the batched build (QUILLON_UNITY_BUILD), found by themselves: files that include C
# headers whose macros would leak into the next files of their batch (Xlib's None, Bool, Status, Success; GLib's;
# PulseAudio's). The C headers are named by their folders (or names) below; a project header never includes one, or
# the files that include it would share a batch with its macros (the check at the end says so).
#
# Every other file shares a batch, so a name a file defines at file level (in an anonymous namespace, a static
# function, a constant) must be one no other file of its target defines: a helper two files need goes into a shared
# header instead (the check at the end holds every target to it).
set(QUILLON_LEAKY_C_HEADERS X11 atspi glib gio libsecret pulse)
set(QUILLON_UNITY_ALONE)

# The test main(): an object of its own in the support library, so that helpers with a main() of their own never
# pull it in with a batch.
list(APPEND QUILLON_UNITY_ALONE tests/support/TestMain.cpp)

set(directories ${CMAKE_SOURCE_DIR})
foreach(dir tests bench)
    if(EXISTS ${CMAKE_BINARY_DIR}/${dir})
        list(APPEND directories ${CMAKE_SOURCE_DIR}/${dir})
    endif()
endforeach()
file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.cpp
    ${CMAKE_SOURCE_DIR}/bench/*.cpp)
string(REPLACE ";" "|" leaky_pattern "${QUILLON_LEAKY_C_HEADERS}")
foreach(source ${sources})
    file(STRINGS ${source} leaky REGEX "^[ \t]*#[ \t]*include[ \t]*<(${leaky_pattern})[/.]" LIMIT_COUNT 1)
    if(leaky)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
        list(APPEND QUILLON_UNITY_ALONE ${relative})
    endif()
endforeach()

foreach(file ${QUILLON_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${directories}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()

if(NOT QUILLON_UNITY_BUILD)
    return()
endif()

# The batched build's check (scripts/check-unity), a step of every build: it reads which sources of each target share
# batches and fails, naming the files, on a name two of them define at file level or on a leaky C header that reaches
# a batched source through a project header. It runs again when one of the files it read changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(batched "leaky ${QUILLON_LEAKY_C_HEADERS}\n")
string(REPLACE ";" " " batched "${batched}")
foreach(dir ${directories})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(unity ${target} UNITY_BUILD)
        if(NOT unity)
            continue()
        endif()
        get_target_property(target_sources ${target} SOURCES)
        get_target_property(target_dir ${target} SOURCE_DIR)
        foreach(source ${target_sources})
            if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
                continue()
            endif()
            get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
            get_source_file_property(alone ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
            file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
            if(NOT alone AND NOT relative MATCHES "^\\.\\./")
                string(APPEND batched "${target} ${relative}\n")
            endif()
        endforeach()
    endforeach()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/unity-batched.txt CONTENT "${batched}" @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/unity-check.stamp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-unity --depfile ${CMAKE_BINARY_DIR}/unity-check.d
            --stamp ${CMAKE_BINARY_DIR}/unity-check.stamp ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/unity-batched.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-unity ${CMAKE_BINARY_DIR}/unity-batched.txt
    DEPFILE ${CMAKE_BINARY_DIR}/unity-check.d
    COMMENT "Checking the batched build's file-level names and C headers"
    VERBATIM)
add_custom_target(unity_check ALL DEPENDS ${CMAKE_BINARY_DIR}/unity-check.stamp)
