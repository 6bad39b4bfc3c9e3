# Sanitizer and fuzzing builds, each in a build folder of its own (scripts/build.sh --asan, --tsan, --fuzz).
#   CORVITH_SANITIZE=address  AddressSanitizer and UndefinedBehaviorSanitizer, halting at the first report
#   CORVITH_SANITIZE=thread   ThreadSanitizer
#   CORVITH_FUZZ=ON           the libFuzzer targets of tests/fuzz (clang), with ASan and UBSan
# The options go to every target of the project, so the precompiled header and each subsystem library
# are built the same way as the code that uses them.
set(CORVITH_SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan and UBSan) or thread (TSan)")
set_property(CACHE CORVITH_SANITIZE PROPERTY STRINGS "" address thread)
option(CORVITH_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

set(corvith_sanitizer_flags "")
if(CORVITH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVITH_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(CORVITH_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "CORVITH_FUZZ builds with ASan and UBSan; it does not combine with CORVITH_SANITIZE=thread")
  endif()
  set(CORVITH_SANITIZE address)
endif()

if(CORVITH_SANITIZE STREQUAL "address")
  # Without the vptr check: its probe of an object's memory needs a spare descriptor, so it reports a
  # bad type wherever the process runs out of descriptors (as tests make it do); ASan still reports any
  # use of a freed object.
  set(corvith_sanitizer_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
elseif(CORVITH_SANITIZE STREQUAL "thread")
  set(corvith_sanitizer_flags -fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns that TSan does not see atomic_thread_fence (Asio's reference counts use one); the reports
    # that follow from it are in tests/tsan-suppressions.txt.
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT CORVITH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CORVITH_SANITIZE must be address, thread or empty, not '${CORVITH_SANITIZE}'")
endif()
if(corvith_sanitizer_flags)
  # -O1 with line tables only: the build takes about half the time, and reports still name every line.
  add_compile_options(${corvith_sanitizer_flags} -fno-omit-frame-pointer -O1 -g1)
  add_link_options(${corvith_sanitizer_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumented code makes g++ 12 see uninitialised members inside libstdc++ (<regex>, std::function).
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(CORVITH_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14's function check rejects the calls of coroutine resumption (and, with coverage, fails to
  # compile against the precompiled header); it must come after -fsanitize=undefined.
  add_compile_options(-fno-sanitize=function)
  add_link_options(-fno-sanitize=function)
endif()
if(CORVITH_FUZZ)
  # Coverage for the fuzzer everywhere; -fsanitize=fuzzer (libFuzzer's main) only on the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
