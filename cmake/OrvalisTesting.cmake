# Every *_test.cpp of a test folder becomes one GoogleTest executable linked
# with the given libraries; its cases are registered with ctest one by one.
find_package(GTest REQUIRED)
include(GoogleTest)

function(orvalis_add_gtests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;EXTRA_SOURCES;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The folder's name labels every test in it; the discovered tests' own
  # properties take one more label at most (a list would be split apart).
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${folder})
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "orvalis_add_gtests takes one extra label")
  elseif(label_count EQUAL 1)
    set(extra_label LABELS ${ARG_LABELS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${src} ${ARG_EXTRA_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${extra_label})
  endforeach()
endfunction()
