# vorn_test(<name> SOURCES ... [GUI] [BROWSER] [ONE_PROCESS] [WAITS] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable linked against the native library, its cases registered with CTest.
# ONE_PROCESS registers the program as one test that runs all its cases in one process, which also
# fails a case on state an earlier one left behind; otherwise each case is a test of its own.
# GUI tests run inside a private session bus and a virtual display. GUI and BROWSER tests (those
# that start Chromium, a WebKit window or an agent program) take more of CTest's slots; WAITS marks
# a program whose cases mostly wait, which claim no cores (cmake/VornTestProcessors.cmake).
include(GoogleTest)
include(VornTestProcessors)

# The virtual display of the tests that drive a window, without key repeat (-r): keys are pressed
# through XTEST, and a test process held up for more than the repeat delay (660 ms) between a key's
# press and release on a busy machine got the key again and again (Ctrl+K opened the palette and
# closed it, and typed a stray "k" into it).
set(vorn_test_x_server "-screen 0 1600x1000x24 -r")
# The command prefix that gives a test that virtual display of its own (tests/support/with-display).
set(vorn_test_display ${CMAKE_SOURCE_DIR}/tests/support/with-display "${vorn_test_x_server}")

# Every test program reuses one precompiled header: the library's common headers and GoogleTest.
file(WRITE ${CMAKE_BINARY_DIR}/test_headers.cpp "")
add_library(vorn_test_headers OBJECT ${CMAKE_BINARY_DIR}/test_headers.cpp)
target_link_libraries(vorn_test_headers PRIVATE vorn GTest::gtest GTest::gmock)
target_include_directories(vorn_test_headers PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(vorn_test_headers PRIVATE
  VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_precompile_headers(vorn_test_headers PRIVATE ${vorn_common_headers} <gtest/gtest.h> <gmock/gmock.h>)
function(vorn_test name)
  cmake_parse_arguments(T "GUI;BROWSER;ONE_PROCESS;WAITS" "TIMEOUT" "SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorn GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM vorn_test_headers)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VORN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(processors 1)
  if(T_GUI OR T_BROWSER)
    set(processors ${vorn_browser_test_processors})
  endif()
  vorn_test_claim(claim ${processors})
  if(T_WAITS)
    # They start first of all, so that their minutes of waiting pass beside the working tests, and
    # claim one of the few places for waiting tests, so that they never hold every slot themselves.
    set(claim RESOURCE_GROUPS waits:1 COST 200)
    list(APPEND T_LABELS waits)
  endif()
  if(T_GUI OR T_ONE_PROCESS)
    # A GUI program runs all its cases in one window session.
    set(launcher "")
    set(labels ${T_LABELS})
    if(T_GUI)
      set(launcher env NO_AT_BRIDGE=1 dbus-run-session -- ${vorn_test_display})
      list(PREPEND labels gui)
    endif()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}" PROCESSORS ${processors} ${claim})
  else()
    # LABELS stays last: an empty list of labels vanishes from the arguments.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${T_TIMEOUT} PROCESSORS ${processors} ${claim} LABELS "${T_LABELS}")
  endif()
endfunction()
