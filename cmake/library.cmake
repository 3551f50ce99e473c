# vorna_library(NAME DIR [DEPS ...]): one static library from the sources of one folder.
# The folder's files are globbed so that adding a module needs no edit here; a folder
# without sources yet gives an interface library with the same links.
function(vorna_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC vorna_options ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE vorna_options ${ARGN})
  endif()
endfunction()

# vorna_test(NAME DIR [DEPS ...]): one GoogleTest executable from the tests of one folder.
function(vorna_test name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vorna_options test_support ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(${name} vorna-ti)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VORNA_TI_BIN=$<TARGET_FILE:vorna-ti>"
                                  ENVIRONMENT_MODIFICATION "VORNA_FIXTURES=set:${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()
