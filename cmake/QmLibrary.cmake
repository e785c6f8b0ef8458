# Helpers shared by every library folder: one static library per folder (or per
# component sub-folder) with its public headers under src/main/include and sources
# under src/main/cpp; one GoogleTest executable per library or component, so that a
# clean build links a handful of test programs instead of one per test file.

set(QM_WARNING_FLAGS -Wall -Wextra -Werror)

function(qm_apply_flags target)
  target_compile_options(${target} PRIVATE ${QM_WARNING_FLAGS})
  # -O1, as the sanitizers recommend: a third less compile time than -O2, and reports
  # that still point at the right lines. GCC 12 reports std::regex and
  # Boost.PropertyTree internals as maybe uninitialised once the sanitizers change
  # inlining: a known false positive, so that warning alone is not an error here.
  if(QM_SANITIZE STREQUAL "thread")
    # GCC warns that the checker does not model std::atomic_thread_fence, which
    # Boost.Asio's handler completion uses; Asio's queues are guarded by mutexes as well,
    # which the checker does see.
    target_compile_options(${target} PRIVATE -O1 -fsanitize=thread -fno-omit-frame-pointer
      -Wno-maybe-uninitialized -Wno-tsan)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  elseif(QM_SANITIZE)
    target_compile_options(${target} PRIVATE -O1 -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  # Unity builds: the sources of a target are compiled a batch at a time, so the heavy
  # headers they share (Boost, gtest, Python) are parsed once per batch, not per file.
  # Names in anonymous namespaces must therefore be unique within a target.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QM_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# qm_add_library(NAME <name> [FOLDER <sub>] [SOURCES ...] [GENERATED ...]
#                [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [COMPONENT_DEPS ...])
#
# Without FOLDER: sources are src/main/cpp/*.cpp, public headers src/main/include.
# With FOLDER <sub>: a component of a larger library. Sources are src/main/cpp/<sub>/*.cpp;
# headers under src/main/include/<sub> are public (seen by every user of the library),
# headers beside the sources are internal: they are seen by the component itself, by the
# components that list it under COMPONENT_DEPS and by its tests, through the interface
# target <name>Internal. A component that includes a header of a component it does not
# list does not compile: the dependency direction is declared, not just followed.
# GENERATED adds sources made at build time (their folder is added to the include path).
function(qm_add_library)
  cmake_parse_arguments(ARG "" "NAME;FOLDER" "SOURCES;GENERATED;PUBLIC_DEPS;PRIVATE_DEPS;COMPONENT_DEPS" ${ARGN})
  set(main ${CMAKE_CURRENT_SOURCE_DIR}/src/main)
  if(ARG_FOLDER)
    set(source_dir ${main}/cpp/${ARG_FOLDER})
    set(public_dir ${main}/include/${ARG_FOLDER})
  else()
    set(source_dir ${main}/cpp)
    set(public_dir ${main}/include)
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES} ${ARG_GENERATED})
  if(EXISTS ${public_dir})
    target_include_directories(${ARG_NAME} PUBLIC ${public_dir})
  endif()
  foreach(generated IN LISTS ARG_GENERATED)
    get_filename_component(generated_dir ${generated} DIRECTORY)
    target_include_directories(${ARG_NAME} PRIVATE ${generated_dir})
  endforeach()
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_COMPONENT_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_FOLDER)
    target_include_directories(${ARG_NAME} PRIVATE ${source_dir})
    add_library(${ARG_NAME}Internal INTERFACE)
    target_include_directories(${ARG_NAME}Internal INTERFACE ${source_dir})
    target_link_libraries(${ARG_NAME}Internal INTERFACE ${ARG_NAME})
    foreach(dep IN LISTS ARG_COMPONENT_DEPS)
      target_link_libraries(${ARG_NAME} PRIVATE ${dep}Internal)
      target_link_libraries(${ARG_NAME}Internal INTERFACE ${dep}Internal)
    endforeach()
  endif()
  qm_apply_flags(${ARG_NAME})
endfunction()

# qm_add_gtests(PREFIX <prefix> [NAME <executable>] [FOLDER <sub>] DEPS ...
#               [SOURCES ...] [INCLUDES ...] [TEST_LIBS ...] [DEFINITIONS ...] [LABELS ...] [ISOLATED])
#
# Every src/test/cpp[/<sub>]/*Test.cpp joins one executable (default name <prefix>Tests),
# linked with the shared test main (temporary USER and HOME), the libraries under DEPS
# and the test libraries under TEST_LIBS (the fake-server support, a test module kind).
# SOURCES are further files of the program that hold no tests (once-per-program
# definitions). INCLUDES are private include folders (internal headers for white-box
# tests). ISOLATED: every test needs a process of its own, also under the sanitizers,
# where other programs run all their tests in one process. ctest
# lists every test by its own name, "<prefix>.<Suite>.<Test>".
function(qm_add_gtests)
  cmake_parse_arguments(ARG "ISOLATED" "PREFIX;NAME;FOLDER" "DEPS;SOURCES;INCLUDES;TEST_LIBS;DEFINITIONS;LABELS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  include(GoogleTest)
  set(test_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/test/cpp)
  if(ARG_FOLDER)
    set(test_dir ${test_dir}/${ARG_FOLDER})
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*Test.cpp)
  if(NOT test_sources)
    return()
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${ARG_PREFIX}Tests)
  endif()
  add_executable(${ARG_NAME} ${test_sources} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} ${ARG_TEST_LIBS} qmTestSupport GTest::gmock Threads::Threads)
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDES})
  target_compile_definitions(${ARG_NAME} PRIVATE ${ARG_DEFINITIONS})
  qm_apply_flags(${ARG_NAME})
  # The test programs themselves at -O0: their GoogleTest-heavy code compiles in about
  # half the time of -O2 (a third of -O1 with the sanitizers), and the tests spend their
  # time in the libraries under test, which keep their optimisation.
  target_compile_options(${ARG_NAME} PRIVATE -O0)
  qm_use_test_pch(${ARG_NAME})
  if(QM_SANITIZE AND NOT QM_SANITIZE STREQUAL "thread" AND NOT ARG_ISOLATED)
    # A process under AddressSanitizer takes about a second to start, longer than most
    # tests take to run: each program runs all its tests in one process here, so the
    # pass pays the start once per program instead of once per test. GoogleTest's own
    # output names every test that failed.
    add_test(NAME ${ARG_PREFIX}.${ARG_NAME} COMMAND ${ARG_NAME} --gtest_color=no)
    set_tests_properties(${ARG_PREFIX}.${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS};unit" TIMEOUT 2400)
  else()
    # Listing the tests at ctest time (not after every link) keeps the build from running
    # each test program once more than needed.
    gtest_discover_tests(${ARG_NAME}
      TEST_PREFIX "${ARG_PREFIX}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABELS};unit" TIMEOUT 300)
  endif()
endfunction()

# Each test program gets a precompiled header of GoogleTest, GoogleMock and the standard
# headers every test file uses: parsing gmock alone costs about a second per file.
function(qm_use_test_pch target)
  if(QM_TEST_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>
      <string> <vector> <memory> <functional> <map> <mutex> <thread> <chrono> <sstream>)
  endif()
endfunction()
