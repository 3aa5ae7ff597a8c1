# Warnings are errors everywhere; call this on every target the project defines.
function(velk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A GoogleTest executable registered with CTest, run headless.
function(velk_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velk_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velk_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 120)
endfunction()

# One test executable per tests/<area>/test_*.cpp file, each linking LIBS.
function(velk_add_tests_per_file)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(f ${files})
    get_filename_component(name ${f} NAME_WE)
    velk_add_test(${name} SOURCES ${f} LIBS ${T_LIBS})
  endforeach()
endfunction()
