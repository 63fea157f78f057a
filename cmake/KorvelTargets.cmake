# Warnings, sanitizers and the helpers every folder uses to declare its targets.
include(GoogleTest)
include(GNUInstallDirs)

# Every internal target is linked by its Korvel:: alias: CMake takes a name holding "::" for a
# target and stops at configure time when there is none, where a plain misspelt name would be
# passed to the linker as a library that may silently not be there.
add_library(korvel_warnings INTERFACE)
add_library(Korvel::Warnings ALIAS korvel_warnings)
target_compile_options(korvel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# g++ 12 reports -Wrestrict inside libstdc++'s own string concatenation in optimised builds
# (a false positive of that release); it says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(korvel_warnings INTERFACE -Wno-restrict)
endif()

# The built-in resources folder: korvel-shell looks for "resources" next to itself, so every
# library that ships a built-in resource puts it here.
set(KORVEL_RESOURCES_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources)
# Where an installation keeps them (the shell looks in ../share/korvel/resources beside its folder).
set(KORVEL_INSTALL_RESOURCES_DIR ${CMAKE_INSTALL_DATADIR}/korvel/resources)

if(KORVEL_SANITIZE)
  set(korvel_sanitize_flags -fsanitize=${KORVEL_SANITIZE} -fno-omit-frame-pointer)
  if(KORVEL_SANITIZE MATCHES "undefined")
    list(APPEND korvel_sanitize_flags -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      list(APPEND korvel_sanitize_flags -fno-sanitize=function)
    endif()
  endif()
  add_compile_options(${korvel_sanitize_flags})
  add_link_options(${korvel_sanitize_flags})
endif()

if(KORVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sanitizer and fuzz builds keep line tables only: their reports still name file and line, and
# the build takes a fifth less time than with full debug information.
if(KORVEL_SANITIZE OR KORVEL_FUZZ)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)
  # What each mutex guards is checked (korvel/common/Mutex.h): a wrong access fails the build.
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

# korvel_library(NAME ALIAS Korvel::Name [HEADER_ONLY] [INTERNAL] SOURCES ... DEPENDS ... PRIVATE_DEPENDS ...)
# Public headers live in include/ beside the sources. Others link the library by its alias; the
# alias's last part is also the name the library is exported under. An installed project
# exports each library as that alias (find_package(Korvel CONFIG)) with its headers; an
# INTERNAL library (the devserver's parts) installs its shared object only, for the programs.
function(korvel_library name)
  cmake_parse_arguments(arg "HEADER_ONLY;INTERNAL" "ALIAS" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(NOT arg_ALIAS MATCHES "^Korvel::([A-Za-z0-9]+)$")
    message(FATAL_ERROR "korvel_library(${name}) needs ALIAS Korvel::Name, not '${arg_ALIAS}'")
  endif()
  set(export_name ${CMAKE_MATCH_1})
  set(include_dirs $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(arg_HEADER_ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dirs})
    target_link_libraries(${name} INTERFACE ${arg_DEPENDS})
  else()
    add_library(${name} ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${include_dirs})
    target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE_DEPENDS} Korvel::Warnings)
  endif()
  add_library(${arg_ALIAS} ALIAS ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})

  if(arg_INTERNAL)
    if(NOT arg_HEADER_ONLY)
      install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
  else()
    install(TARGETS ${name} EXPORT KorvelTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
      install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
  endif()
endfunction()

# Every test runs with a temporary folder, a home and a data folder of the suite's own, under
# KORVEL_TEST_HOME. tests/support empties them before the first test and fails the run when a
# test left anything in them: a test cleans up after itself, and never writes into the user's.
set(KORVEL_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
# XDG_STATE_HOME holds what a program keeps for the machine across runs (korvel-pack's last
# sequence): the suite's own, emptied with the rest before the first test and not checked after.
set(korvel_test_environment
  TMPDIR=${KORVEL_TEST_HOME}/tmp HOME=${KORVEL_TEST_HOME}/home XDG_DATA_HOME=${KORVEL_TEST_HOME}/data
  XDG_STATE_HOME=${KORVEL_TEST_HOME}/state)

# korvel_test_home(TESTS name... | DISCOVERED target) runs the named tests, or those that
# gtest_discover_tests finds in the target, in that environment.
function(korvel_test_home)
  cmake_parse_arguments(arg "" "DISCOVERED" "TESTS" ${ARGN})
  if(arg_TESTS)
    set_property(TEST ${arg_TESTS} APPEND PROPERTY ENVIRONMENT ${korvel_test_environment})
    set_property(TEST ${arg_TESTS} APPEND PROPERTY FIXTURES_REQUIRED korvel_test_home)
  endif()
  if(arg_DISCOVERED)
    # Discovered tests exist only once ctest has listed them: a file that ctest reads after the
    # list sets theirs (the list cannot pass through gtest_discover_tests' PROPERTIES, which
    # splits it).
    set(list ${arg_DISCOVERED}_TESTS)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${arg_DISCOVERED}_home.cmake)
    file(WRITE ${file}
      "if(${list})\n"
      "  set_tests_properties(\${${list}} PROPERTIES\n"
      "    ENVIRONMENT \"${korvel_test_environment}\" FIXTURES_REQUIRED korvel_test_home)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# korvel_test(NAME LABEL label SOURCES ... DEPENDS ...)
# One GoogleTest program; each test case becomes a CTest test with the label.
function(korvel_test name)
  cmake_parse_arguments(arg "" "LABEL" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPENDS} GTest::gmock GTest::gtest_main Korvel::Warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${arg_LABEL}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  korvel_test_home(DISCOVERED ${name})
endfunction()

# korvel_fuzz_target(NAME SOURCES ... DEPENDS ...) builds korvel-fuzz-NAME.
function(korvel_fuzz_target name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(korvel-fuzz-${name} ${arg_SOURCES})
  target_compile_options(korvel-fuzz-${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(korvel-fuzz-${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(korvel-fuzz-${name} PRIVATE ${arg_DEPENDS})
  target_include_directories(korvel-fuzz-${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  set_target_properties(korvel-fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# korvel_benchmark(NAME SOURCES ... DEPENDS ...) builds korvel-bench-NAME.
function(korvel_benchmark name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(korvel-bench-${name} ${arg_SOURCES})
  target_link_libraries(korvel-bench-${name} PRIVATE ${arg_DEPENDS} Korvel::Warnings)
  target_include_directories(korvel-bench-${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  set_target_properties(korvel-bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
