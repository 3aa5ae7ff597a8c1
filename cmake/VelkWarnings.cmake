# SPDX-License-Identifier: GPL-3.0-or-later
# Call this on every target the project defines. Warnings become errors only with VELK_WERROR:
# CI turns it on, while a user's build with another compiler still succeeds on a new warning.
function(velk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    if(VELK_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VELK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A GoogleTest executable registered with CTest, run headless.
# QT: the program gets a QApplication from the shared test main.
function(velk_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velk_warnings(${name})
  if(T_QT)
    set(main velk_qt_test_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} velk_test_support ${main} GTest::gtest GTest::gmock)
  if(CMAKE_CROSSCOMPILING)
    # Discovery would run the program at build time; the target runs it (wine, see
    # scripts/test-windows.sh) through CMAKE_CROSSCOMPILING_EMULATOR when ctest is used.
    add_test(NAME ${name} COMMAND ${name})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 120)
endfunction()

# One test executable per tests/<area>/test_*.cpp file, each linking LIBS.
function(velk_add_tests_per_file)
  cmake_parse_arguments(T "QT" "" "LIBS" ${ARGN})
  if(T_QT)
    set(qt QT)
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  # test_*_win.cpp are for the Windows build only (tests/CMakeLists.txt lists them there).
  list(FILTER files EXCLUDE REGEX "_win\\.cpp$")
  foreach(f ${files})
    get_filename_component(name ${f} NAME_WE)
    velk_add_test(${name} ${qt} SOURCES ${f} LIBS ${T_LIBS})
  endforeach()
endfunction()
