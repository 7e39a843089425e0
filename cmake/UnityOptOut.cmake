# Files that compile alone in the batched build (QUILLON_UNITY_BUILD), found by themselves: files that include C
# headers whose macros would leak into the next files of their batch (Xlib's None, Bool, Status, Success; GLib's;
# PulseAudio's).
#
# Every other file shares a batch, so a name a file defines at file level (in an anonymous namespace, a static
# function, a constant) must be one no other file of its target defines: a helper two files need goes into a shared
# header instead.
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
foreach(source ${sources})
    file(STRINGS ${source} leaky REGEX "^#include <(X11|atspi|glib|gio|libsecret|pulse)[/.]" LIMIT_COUNT 1)
    if(leaky)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
        list(APPEND QUILLON_UNITY_ALONE ${relative})
    endif()
endforeach()

foreach(file ${QUILLON_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${directories}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
