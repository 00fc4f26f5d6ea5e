# One way to declare tests and benchmarks across the project.
include(CTest)
if(TOOLS_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(TOOLS_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

set(TOOLS_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests-bin")
set(TOOLS_BENCH_BIN_DIR "${CMAKE_BINARY_DIR}/bench-bin")

# tools_add_gtest(NAME SOURCES ... [LIBS ...] [ENVIRONMENT VAR=VALUE ...] [LABELS ...])
# Builds a GoogleTest binary and registers each of its cases with ctest. Tests learn the
# build's folders from TOOLS_BIN_DIR, TOOLS_SYSROOT_DIR and TOOLS_TEST_BIN_DIR in their environment.
function(tools_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    # Helpers shared by the test folders, included as "support/<name>.h"; they read /proc and
    # watch processes with the tools' own POSIX helpers.
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} tools_posix GTest::gtest GTest::gmock
                                          GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TOOLS_TEST_BIN_DIR}")
    set(env
        "TOOLS_BIN_DIR=${TOOLS_BIN_DIR}"
        "TOOLS_SYSROOT_DIR=${TOOLS_SYSROOT_DIR}"
        "TOOLS_TEST_BIN_DIR=${TOOLS_TEST_BIN_DIR}"
        "TOOLS_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        ${ARG_ENVIRONMENT})
    # gtest_discover_tests re-splits list-valued properties; escape the separators so that every
    # variable and the time-out survive.
    string(REPLACE ";" "\\\\\\\\\\\\\\;" env "${env}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120 LABELS "${ARG_LABELS}")
endfunction()

# tools_add_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark binary in build/bench-bin.
# Benchmarks are never run by ctest; bench/run.sh runs them on a release build.
function(tools_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    # PairedTiming.h: paired timing and the rows of bench/run.sh's table.
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench/support")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TOOLS_BENCH_BIN_DIR}")
endfunction()
