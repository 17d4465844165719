# kmp_add_test(<name> LABEL unit|fixture|window SOURCES ... [LIBS ...])
# One GoogleTest executable; every TEST becomes a CTest test carrying LABEL.
#   unit    - no external tools, no display
#   fixture - generates audio fixtures with ffmpeg, or runs local servers
#   window  - needs a display (scripts/test runs CTest under Xvfb)
# Tests are listed when CTest runs them, so building never starts a window.
function(kmp_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL MATCHES "^(unit|fixture|window)$")
    message(FATAL_ERROR "kmp_add_test(${name}): LABEL must be unit, fixture or window")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE KMP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KMP_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
endfunction()
