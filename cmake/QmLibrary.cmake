# Helpers shared by every library folder: one static library per folder with its
# public headers under src/main/include and sources under src/main/cpp; one
# GoogleTest executable per test file under src/test/cpp, so a unit's tests build
# and run on their own.

set(QM_WARNING_FLAGS -Wall -Wextra -Werror)

function(qm_apply_flags target)
  target_compile_options(${target} PRIVATE ${QM_WARNING_FLAGS})
  if(QM_SANITIZE)
    # GCC 12 reports std::regex and Boost.PropertyTree internals as maybe uninitialised
    # once the sanitizers change inlining: a known false positive, so that warning
    # alone is not an error in sanitizer builds.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -Wno-maybe-uninitialized)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# qm_add_library(NAME <name> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(qm_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/main/cpp/*.cpp)
  endif()
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/main/include)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  qm_apply_flags(${ARG_NAME})
endfunction()

# qm_add_gtests(PREFIX <prefix> DEPS ... [LABELS ...])
# Every src/test/cpp/*Test.cpp becomes its own executable <prefix>_<File>, linked
# with the shared test main (temporary USER and HOME) and the given libraries.
function(qm_add_gtests)
  cmake_parse_arguments(ARG "" "PREFIX" "DEPS;LABELS" ${ARGN})
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  include(GoogleTest)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/test/cpp/*Test.cpp)
  foreach(source IN LISTS test_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target ${ARG_PREFIX}_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} qmTestSupport GTest::gmock Threads::Threads)
    qm_apply_flags(${target})
    gtest_discover_tests(${target}
      TEST_PREFIX "${ARG_PREFIX}."
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABELS};unit" TIMEOUT 300)
  endforeach()
endfunction()
