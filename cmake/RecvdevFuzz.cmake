# recvdev_add_fuzzer(NAME SOURCES ... [LIBS ...])
# A libFuzzer target for a parser of outside input. The sources define
# LLVMFuzzerTestOneInput. In the normal build (g++) the target is a small
# regression runner that replays every file of tests/fuzz/corpus/<NAME>/ as a
# CTest test. With -DRECVDEV_FUZZ=ON in a build directory of its own, made with
# CC=clang CXX=clang++, it is the real fuzzer; everything is then compiled with
# coverage and the address and undefined-behaviour sanitizers:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DRECVDEV_FUZZ=ON -DRECVDEV_BUILD_BENCH=OFF
#   cmake --build build/fuzz --target <NAME>
#   build/fuzz/bin/<NAME> -max_total_time=600 -jobs=4 NEW-CORPUS-DIR tests/fuzz/corpus/<NAME>
option(RECVDEV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(RECVDEV_FUZZ_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/regression_main.cpp)

if(RECVDEV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RECVDEV_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Optimised unless asked otherwise: an unoptimised target runs many times fewer inputs.
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
  # Every finding of undefined behaviour stops the run, as an address error does.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

function(recvdev_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(RECVDEV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCES} ${RECVDEV_FUZZ_RUNNER})
    set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
    set_tests_properties(${name}.corpus PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
