# The fuzz build (-DQM_FUZZ=ON): the libraries compiled by clang with the coverage
# instrumentation libFuzzer steers by, and with AddressSanitizer and
# UndefinedBehaviorSanitizer, so that a fuzz target sees every read past a buffer and
# every undefined operation in the code it drives. Tests, benchmarks and the extension
# are left out: this build makes the fuzz targets of fuzz/ and the libraries they link.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QM_FUZZ needs clang and its libFuzzer runtime: configure with "
                      "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
set(QM_BUILD_TESTS OFF)
set(QM_BUILD_BENCHMARKS OFF)
set(QM_BUILD_PYTHON OFF)
set(QM_SANITIZE OFF)
# -O1 as the sanitizers recommend (faster builds, reports on the right lines); NDEBUG
# lifted so that the internal assertions guard the fuzzed runs as well.
add_compile_options(-O1 -UNDEBUG -fno-omit-frame-pointer
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
