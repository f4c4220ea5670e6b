# The tests and benchmarks need GoogleTest, GoogleMock and Google Benchmark;
# say at once which Debian packages bring what is missing.
set(zubi_missing_packages)
if(ZUBI_BUILD_TESTS)
  find_path(ZUBI_GTEST_HEADER gtest/gtest.h)
  find_path(ZUBI_GMOCK_HEADER gmock/gmock.h)
  if(NOT ZUBI_GTEST_HEADER)
    list(APPEND zubi_missing_packages libgtest-dev)
  endif()
  if(NOT ZUBI_GMOCK_HEADER)
    list(APPEND zubi_missing_packages libgmock-dev)
  endif()
  find_path(ZUBI_LIBEDIT_HEADER editline/readline.h)  # zubictl's shell at a terminal, as its test drives it
  if(NOT ZUBI_LIBEDIT_HEADER)
    list(APPEND zubi_missing_packages libedit-dev)
  endif()
endif()
if(ZUBI_BUILD_BENCHMARKS)
  find_path(ZUBI_BENCHMARK_HEADER benchmark/benchmark.h)
  if(NOT ZUBI_BENCHMARK_HEADER)
    list(APPEND zubi_missing_packages libbenchmark-dev)
  endif()
endif()
if(zubi_missing_packages)
  list(JOIN zubi_missing_packages " " zubi_missing_packages)
  # A leading blank keeps CMake from wrapping the line.
  message(FATAL_ERROR " the tests need Debian packages: sudo apt-get install ${zubi_missing_packages}"
                      " (or configure with -DZUBI_BUILD_TESTS=OFF -DZUBI_BUILD_BENCHMARKS=OFF)")
endif()
