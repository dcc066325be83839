# The hardening flags Debian builds its packages with, for every program,
# library and test of the tree and in every build type:
#   stack protector (strong), stack clash protection, control-flow protection,
#   position-independent executables, full RELRO (-z relro -z now), and
#   fortified libc calls (_FORTIFY_SOURCE=2).
#
# _FORTIFY_SOURCE only works with optimisation (glibc warns otherwise, which
# -Werror turns into an error), so it is added to each build type whose flags
# optimise. Debug therefore builds with -Og (see the top-level CMakeLists),
# which keeps the code debuggable. The sanitizer and fuzz builds leave it out:
# their interceptors stand in for the checked calls.

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
add_link_options(-Wl,-z,relro,-z,now)

if(NOT (SORVEL_ASAN OR SORVEL_TSAN OR SORVEL_FUZZ))
  foreach(_config Debug Release RelWithDebInfo MinSizeRel)
    string(TOUPPER ${_config} _upper)
    set(_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_upper}}")
    # The last -O option wins; none, or -O0, means no optimisation.
    string(REGEX MATCHALL "(^| )-O[^ ]*" _opts "${_flags}")
    list(POP_BACK _opts _last)
    string(STRIP "${_last}" _last)
    if(_last AND NOT _last STREQUAL "-O0")
      add_compile_options($<$<CONFIG:${_config}>:-U_FORTIFY_SOURCE>
                          $<$<CONFIG:${_config}>:-D_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
endif()
