# Debian's hardening for every program and library: fortified functions, the strong stack
# protector, format checks, and read-only relocations bound at load time (relro, now), as
# dpkg-buildflags gives them to a package build with every hardening feature on. The build type
# still chooses optimisation and debug information, so dpkg's -g -O2 are left out.
# TOOLS_HARDENING: the hardening features taken, as dpkg-buildflags names them (empty: none),
# for the package test to know what to expect.
option(TOOLS_DEBIAN_BUILDFLAGS "Compile and link with the hardening flags of dpkg-buildflags" ON)
set(TOOLS_HARDENING "")
if(NOT TOOLS_DEBIAN_BUILDFLAGS)
    return()
endif()

find_program(TOOLS_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(TOOLS_HARDENING "+all")
# Fortified functions need an optimising compiler (glibc warns otherwise); a Debug build optimises
# only with the sanitizers, which add -O1.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT TOOLS_SANITIZE)
    string(APPEND TOOLS_HARDENING ",-fortify")
endif()
set(hardening "hardening=${TOOLS_HARDENING}")

# Flags of one kind (CPPFLAGS, CXXFLAGS, CFLAGS, LDFLAGS) as a list. Run in the source folder,
# which the flags map to "." in file names and debug information.
function(tools_debian_buildflags kind out)
    execute_process(
        COMMAND env "DEB_BUILD_MAINT_OPTIONS=${hardening}" "DEB_${kind}_MAINT_STRIP=-g -O2"
                "${TOOLS_DPKG_BUILDFLAGS}" --get ${kind}
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

tools_debian_buildflags(CPPFLAGS cpp_flags)
tools_debian_buildflags(CXXFLAGS cxx_flags)
tools_debian_buildflags(CFLAGS c_flags)
tools_debian_buildflags(LDFLAGS ld_flags)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${cpp_flags};${cxx_flags}>"
                    "$<$<COMPILE_LANGUAGE:C>:${cpp_flags};${c_flags}>")
add_link_options(${ld_flags})
message(STATUS "dpkg-buildflags (${hardening}): ${cpp_flags} ${cxx_flags} ${ld_flags}")
