# -DVORLA_SANITIZER=thread|address builds everything of ours (and the JUCE code compiled into it)
# with that sanitizer. Used by the sanitizer build that the test script runs.
function(vorla_apply_sanitizer target)
    if(VORLA_SANITIZER)
        target_compile_options(${target} PUBLIC -fsanitize=${VORLA_SANITIZER} -fno-omit-frame-pointer)
        target_link_options(${target} PUBLIC -fsanitize=${VORLA_SANITIZER})
    endif()
endfunction()
