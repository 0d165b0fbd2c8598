# Compiles every file of the page folder into a static library with JUCE's binary-data generator,
# which also writes the getNamedResource lookup. juceaide makes each id from the file name
# ("app.js" -> app_js, "vorla-v.svg" -> vorlav_svg); two files with one id would shadow each other,
# so the configure step refuses them.
function(vorla_embed_web target web_dir)
    file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${web_dir}/*")
    list(SORT web_files)

    set(seen_ids "")
    foreach(f IN LISTS web_files)
        get_filename_component(name "${f}" NAME)
        if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
            message(FATAL_ERROR "web file '${f}': its name has a character outside letters, digits, '.', '-' and '_'")
        endif()
        string(REPLACE "." "_" id "${name}")
        string(REPLACE "-" "" id "${id}")
        if(id IN_LIST seen_ids)
            message(FATAL_ERROR "web file '${f}': another file of the page has the same embedded id '${id}'")
        endif()
        list(APPEND seen_ids "${id}")
    endforeach()

    juce_add_binary_data(${target} NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${web_files})
endfunction()
