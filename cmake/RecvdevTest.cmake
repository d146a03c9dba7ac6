# recvdev_add_test(NAME SOURCES ... [LIBS ...] [LABEL label] [RESOURCE_LOCK name])
# One GoogleTest binary per area; each test case runs as its own CTest test so
# that ctest -j spreads them over the cores and process singletons start fresh.
# LABEL is a single word (test discovery of this CMake cannot carry a list):
# "threaded" marks the binaries that also run under ThreadSanitizer.
# RESOURCE_LOCK keeps the binary's tests from running beside others that take
# the same lock (recvdev_shared_block: the module's named shared block, which
# every process of the user sees).
include(GoogleTest)
function(recvdev_add_test name)
  cmake_parse_arguments(T "" "LABEL;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} recvdev_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_LABEL)
    set(T_LABEL "unit")
  endif()
  set(lock "")
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120 ${lock})
endfunction()
