# One library target per layer folder. Sources are globbed recursively (a layer's sub-folders
# group files by concern) but a nested folder that is a target of its own is left to that target;
# main.cpp files stay out of libraries.
#
# A target sees only its own folder and what it links: its include path is a view holding just
# its folder (a symbolic link under the build tree), and the views of lower layers arrive through
# the PUBLIC link list. An include that points up the layers therefore does not compile.
# JX_LAYER_DIRS (set before the first call) lists every layer folder.
function(jx_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(_other ${JX_LAYER_DIRS})
    string(FIND "${_other}" "${dir}/" _pos)
    if(_pos EQUAL 0)
      list(FILTER _srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${_other}/")
    endif()
  endforeach()

  set(_view ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(_parent ${_view}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${_view}/${dir} SYMBOLIC)

  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${_view})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_view})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# One GoogleTest executable per test folder, linked against the library it tests. Tests see the
# whole tree (their own support headers included); what they may call is what they link.
function(jx_test_suite name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    JX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" JX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "JX_SOURCE_DIR=${CMAKE_SOURCE_DIR};JX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
