# The JUCE tree comes from scripts/setup.sh (Debian's JUCE 8.0.6 source with its patches and ours),
# cached outside the repository. Pass -DVORLA_JUCE_DIR=... or source the cache's env.sh.
if(NOT VORLA_JUCE_DIR)
    if(DEFINED ENV{VORLA_JUCE_DIR})
        set(VORLA_JUCE_DIR "$ENV{VORLA_JUCE_DIR}")
    endif()
endif()
set(VORLA_JUCE_DIR "${VORLA_JUCE_DIR}" CACHE PATH "The JUCE 8 source tree")

if(NOT EXISTS "${VORLA_JUCE_DIR}/modules/juce_core/juce_core.h")
    message(FATAL_ERROR "No JUCE tree at '${VORLA_JUCE_DIR}'. Run scripts/setup.sh first; it prints where JUCE is.")
endif()

# The page loads JUCE's frontend library from web/juce/. It is copied from the tree, never edited.
set(_juce_js "${VORLA_JUCE_DIR}/modules/juce_gui_extra/native/javascript")
foreach(_f index.js check_native_interop.js package.json)
    configure_file("${_juce_js}/${_f}" "${CMAKE_CURRENT_SOURCE_DIR}/web/juce/${_f}" COPYONLY)
endforeach()
