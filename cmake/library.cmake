# The tests build quickly: their own code is compiled without optimisation (the libraries
# they test keep the build type's flags), and the standard and third-party headers that
# nearly every test file parses again (the test framework, the HTTP server of the fixtures,
# JSON, fmt, the SQLite wrapper) are precompiled once, for the test support library, and
# reused by every test program (their flags are the same; extra definitions do not matter
# to it). Turn VORNA_PCH off (with VORNA_UNITY, below) to check that every test file
# includes what it uses.
option(VORNA_PCH "Precompile the heavy headers of the tests" ON)

set(VORNA_PCH_TESTS
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <tl/expected.hpp> <SQLiteCpp/SQLiteCpp.h> <httplib.h>
  <gtest/gtest.h> <gmock/gmock.h>)

# vorna_test_build(TARGET [REUSE]): the build settings of test code. TARGET compiles the
# tests' precompiled header, or, with REUSE, uses the one of the test support library.
function(vorna_test_build target)
  target_compile_options(${target} PRIVATE -O0)
  vorna_unity(${target})
  if(NOT VORNA_PCH)
    return()
  endif()
  if("REUSE" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM test_support)
  else()
    target_precompile_headers(${target} PRIVATE ${VORNA_PCH_TESTS})
  endif()
  # ccache caches files built with a precompiled header only when told to trust it.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# The libraries and the test programs are compiled in batches (a unity build): the files of
# one target are included, VORNA_UNITY_BATCH_SIZE at a time, into one generated file, so
# that the headers they share are parsed, and the templates they share instantiated and
# optimised, once per batch instead of once per file. A file that cannot share a batch
# compiles alone, listed in VORNA_UNITY_ALONE: one that defines a name in its anonymous
# namespace that another file of its target defines too (the build fails with
# "redefinition of '...::{anonymous}::NAME'"; rename one of them or list the file), or one
# whose class of a header holds a type of its anonymous namespace (-Wsubobject-linkage). A
# build with VORNA_UNITY_BATCH_SIZE 0 puts all files of a target together and so finds every
# clash at once, whatever the batches. Turn VORNA_UNITY off (with VORNA_PCH) to compile every
# file by itself, as the lint does.
option(VORNA_UNITY "Compile the files of each library and test program in batches" ON)
set(VORNA_UNITY_BATCH_SIZE 8 CACHE STRING "Files in one batch of VORNA_UNITY (0: all files of a target)")
set(VORNA_UNITY_ALONE
  web/html_select.cpp)

# vorna_unity(TARGET): TARGET's files compiled in batches, except those of VORNA_UNITY_ALONE.
function(vorna_unity target)
  if(NOT VORNA_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORNA_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST VORNA_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# vorna_library(NAME DIR [DEPS ...]): one static library from the sources of one folder.
# The folder's files are globbed so that adding a module needs no edit here; a folder
# without sources yet gives an interface library with the same links.
function(vorna_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC vorna_options ${ARGN})
    vorna_unity(${name})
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
  vorna_test_build(${name} REUSE)
  add_dependencies(${name} vorna-ti)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VORNA_TI_BIN=$<TARGET_FILE:vorna-ti>"
                                  ENVIRONMENT_MODIFICATION "VORNA_FIXTURES=set:${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()
