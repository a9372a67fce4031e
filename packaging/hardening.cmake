# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags for everything built here, as dpkg-buildflags gives
# them to a Debian package build with every hardening feature on: fortified C
# library calls (_FORTIFY_SOURCE), the stack protector, format checks, and a
# read-only relocation table bound at start (-z relro -z now). Debian's GCC
# builds position-independent executables by default.
#
# Every optimised build tree takes them, so the package made from any such
# tree (make package, the package test) is the hardened one and the tests run
# the very code that is shipped. Warnings-as-errors (TQ_WERROR) is left as it
# is; the flags add no warning our code gives. Optimisation and debug
# information stay with CMAKE_BUILD_TYPE, and the paths in the debug
# information stay as they are, so only the hardening is taken from Debian.
# _FORTIFY_SOURCE needs optimisation, so a build without it is not hardened;
# nor are the sanitizer and fuzzing builds, whose own checks it would hide.
option(TQ_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

set(TQ_HARDENED OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" tq_build_type)
if(NOT TQ_HARDENING)
    message(STATUS "Hardening: off (TQ_HARDENING=OFF)")
elseif(TQ_SANITIZE OR TQ_TSAN OR TQ_FUZZ)
    message(STATUS "Hardening: off in a sanitizer or fuzzing build")
elseif(NOT tq_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
    message(STATUS "Hardening: off, the build type '${CMAKE_BUILD_TYPE}' does not optimise")
else()
    find_program(TQ_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT TQ_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "dpkg-buildflags not found: run scripts/install-deps build "
                            "(package dpkg-dev), or configure with -DTQ_HARDENING=OFF")
    endif()
    # tq_debian_flags(variable CPPFLAGS|CXXFLAGS|LDFLAGS): the hardening part
    # of that variable as a list.
    function(tq_debian_flags out which)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${TQ_DPKG_BUILDFLAGS} --get ${which}
            OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${which} failed (${status})")
        endif()
        separate_arguments(flags UNIX_COMMAND "${text}")
        list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()
    tq_debian_flags(tq_cppflags CPPFLAGS)
    tq_debian_flags(tq_cxxflags CXXFLAGS)
    tq_debian_flags(tq_ldflags LDFLAGS)
    add_compile_options(${tq_cppflags} ${tq_cxxflags})
    add_link_options(${tq_ldflags})
    set(TQ_HARDENED ON)
    message(STATUS "Hardening: ${tq_cppflags};${tq_cxxflags};${tq_ldflags}")
endif()
