# Compiles every file of the page folder into a static library with JUCE's binary-data generator
# (juceaide), which also writes the getNamedResource lookup. The resource provider finds a file by
# an id made from its name alone: letters, digits and "_" kept, "." -> "_", "-" dropped
# ("app.js" -> app_js, "vorla-v.svg" -> vorlav_svg). The lookup hashes the id (h = h * 31 + byte,
# modulo 2^32) and compares only the hash.
#
# juceaide's own naming agrees with that rule for every name the check below lets through, and only
# for those: it also turns blanks into "_", drops other punctuation, puts "_" before an id that starts
# with a digit, appends "_" to a C++ keyword, names an empty id "unknown", and gives the second of two
# equal ids a "2" suffix. When two ids hash alike with 31 it silently switches to another multiplier.
# Any of these would leave a file unreachable (or reachable under another name) at run time, so the
# configure step refuses them here instead.

# juceaide's list of reserved words (extras/Build/juce_build_tools/utils/juce_CppTokeniserFunctions.cpp),
# without the entries that contain characters no id can have.
set(_vorla_juceaide_keywords
    do if or and asm for int new not try xor auto bool case char else enum goto long this true void
    bitor break catch class compl const false final float or_eq short throw union using while
    and_eq bitand delete double export extern friend import inline module not_eq public return signed
    sizeof static struct switch typeid xor_eq __cdecl _Pragma alignas alignof concept default mutable
    nullptr private typedef uint8_t virtual wchar_t __fastcall __stdcall atomic_cancel atomic_commit
    atomic_noexcept char16_t char32_t co_await co_return co_yield const_cast constexpr continue decltype
    dynamic_cast explicit namespace noexcept operator override protected register reinterpret_cast
    requires static_assert static_cast synchronized template thread_local typename unsigned volatile)

# The id of a file name, or FATAL_ERROR when the name cannot be embedded under the rule.
function(vorla_web_file_id out_var path name)
    if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
        message(FATAL_ERROR "web file '${path}': its name may only hold ASCII letters, digits, '.', '-' and '_'")
    endif()
    string(REPLACE "." "_" id "${name}")
    string(REPLACE "-" "" id "${id}")
    if(id STREQUAL "")
        message(FATAL_ERROR "web file '${path}': its name gives an empty id")
    endif()
    if(id MATCHES "^[0-9]")
        message(FATAL_ERROR "web file '${path}': its id '${id}' starts with a digit")
    endif()
    if(id IN_LIST _vorla_juceaide_keywords)
        message(FATAL_ERROR "web file '${path}': its id '${id}' is a C++ keyword")
    endif()
    set(${out_var} "${id}" PARENT_SCOPE)
endfunction()

# The lookup's 32-bit hash of an id, as a decimal number.
function(vorla_web_id_hash out_var id)
    string(HEX "${id}" hex)
    string(LENGTH "${hex}" hex_length)
    set(h 0)
    set(i 0)
    while(i LESS hex_length)
        string(SUBSTRING "${hex}" ${i} 2 byte)
        math(EXPR h "(${h} * 31 + 0x${byte}) & 0xFFFFFFFF")
        math(EXPR i "${i} + 2")
    endwhile()
    set(${out_var} "${h}" PARENT_SCOPE)
endfunction()

# Fails the configure step unless every file of the list can be embedded and found: each name
# follows the id rule, and no two files share an id or a hash.
function(vorla_check_web_files)
    set(files ${ARGN})
    set(seen_ids "")
    set(seen_hashes "")
    foreach(f IN LISTS files)
        get_filename_component(name "${f}" NAME)
        vorla_web_file_id(id "${f}" "${name}")
        vorla_web_id_hash(hash "${id}")

        list(FIND seen_ids "${id}" other)
        if(NOT other EQUAL -1)
            list(GET files ${other} other_file)
            message(FATAL_ERROR "web files '${other_file}' and '${f}' would both get the id '${id}'")
        endif()
        list(FIND seen_hashes "${hash}" other)
        if(NOT other EQUAL -1)
            list(GET files ${other} other_file)
            math(EXPR hash_hex "${hash}" OUTPUT_FORMAT HEXADECIMAL)
            message(FATAL_ERROR "web files '${other_file}' and '${f}': their ids hash alike (${hash_hex})")
        endif()
        list(APPEND seen_ids "${id}")
        list(APPEND seen_hashes "${hash}")
    endforeach()
endfunction()

function(vorla_embed_web target web_dir)
    file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${web_dir}/*")
    list(SORT web_files)
    vorla_check_web_files(${web_files})
    juce_add_binary_data(${target} NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${web_files})
endfunction()
