# -DVORLA_SANITIZER=thread | address,undefined builds everything of ours, and the JUCE code compiled
# into it, with those sanitizers. The test script's sanitizer builds use it:
#   - thread: the native units that run threads of their own, under ThreadSanitizer;
#   - address,undefined (with clang): the native units, the host-side tests and the fuzz targets,
#     which share that one build of the JUCE modules.
# With -DVORLA_FUZZ=ON (clang only) the same code also carries libFuzzer's coverage
# instrumentation; programs that do not link libFuzzer simply ignore it.
option(VORLA_FUZZ "Build the libFuzzer targets (clang, with VORLA_SANITIZER=address,undefined)" OFF)

if(VORLA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORLA_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-NN")
endif()

function(vorla_apply_sanitizer target)
    if(VORLA_SANITIZER)
        set(flags -fsanitize=${VORLA_SANITIZER} -fno-omit-frame-pointer)
        if(VORLA_FUZZ)
            list(APPEND flags -fsanitize=fuzzer-no-link)
        endif()
        target_compile_options(${target} PUBLIC ${flags})
        target_link_options(${target} PUBLIC -fsanitize=${VORLA_SANITIZER})
    endif()
endfunction()

# A loadable module (the VST3 bundle) under a sanitizer: the runtime is the loading program's, so
# the module is linked with its runtime symbols left open (JUCE links modules with --no-undefined).
function(vorla_apply_sanitizer_to_module target)
    vorla_apply_sanitizer(${target})
    if(VORLA_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
endfunction()
