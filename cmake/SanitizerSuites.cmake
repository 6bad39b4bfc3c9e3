# The sanitizer suites as tests of the normal build, so that one ctest run (scripts/test.sh) covers the
# normal tests, the unit and end-to-end tests under ASan and UBSan (built in build-asan) and the fuzz
# targets (built in build-fuzz): their corpora replayed, then a short run of each.
set(CORVITH_SANITIZER_SUITES "" CACHE PATH
    "Folder holding build-asan and build-fuzz, built beforehand (scripts/test.sh); empty: no sanitizer suites")
if(NOT CORVITH_SANITIZER_SUITES OR CORVITH_SANITIZE OR CORVITH_FUZZ)
  return()
endif()
set(CORVITH_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs in the suite, after its corpus")

# Each suite runs its own ctest with two jobs; PROCESSORS keeps the outer run from adding more beside it.
foreach(group unit e2e)
  add_test(NAME asan-${group}
           COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CORVITH_SANITIZER_SUITES}/build-asan -L ^${group}$
                   -j 2 --output-on-failure --no-tests=error)
  set_tests_properties(asan-${group} PROPERTIES LABELS asan PROCESSORS 2 TIMEOUT 3600
                       ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1")
endforeach()

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_test(NAME fuzz-${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run-fuzzer.sh ${CORVITH_SANITIZER_SUITES}/build-fuzz/${name}
                   ${CORVITH_FUZZ_SECONDS})
  set_tests_properties(fuzz-${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endforeach()
