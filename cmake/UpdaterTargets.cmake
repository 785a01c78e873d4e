# updater_library(<name> [DEPS <targets>...])
# Builds every .cpp of the calling folder into the static library <name>. The folder's
# parent is on the include path, so code includes "common/Log.h", "platform/Paths.h".
function(updater_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources MATCHES "\\.cpp")
    # A folder whose code has not arrived yet still links, so dependants need no change.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# updater_test(<folder> [DEPS <targets>...] [SOURCES <files shared with other test programs>...])
# One test program per folder of tests/: every .cpp in it, run through CTest.
function(updater_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${folder})
  add_executable(${target} ${sources} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE test_support ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)
endfunction()

# Writes the version block of an ELF target: a named section that TFileVersionInfo reads
# back without loading the file. VERSION is major.minor.release.build.
function(updater_version_block target)
  cmake_parse_arguments(ARG "" "VERSION;PRODUCT;DESCRIPTION" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  set(VB_VERSION ${ARG_VERSION})
  set(VB_PRODUCT ${ARG_PRODUCT})
  set(VB_DESCRIPTION ${ARG_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_block.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
