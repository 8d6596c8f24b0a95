# The signing benchmark (built with -DQELTKIT_BENCHMARKS=ON next to the tests it borrows the
# simulated service world from).
if(QELTKIT_BENCHMARKS AND QELTKIT_TESTS)
  find_package(benchmark REQUIRED)
  pkg_check_modules(QELT_TOKEN_BENCH_P11KIT REQUIRED p11-kit-1)
  add_executable(qelt_token_sign_benchmark ${PROJECT_SOURCE_DIR}/benchmarks/token_sign_benchmark.cpp)
  target_include_directories(qelt_token_sign_benchmark PRIVATE
    ${QELT_TOKEN_BENCH_P11KIT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests/token)
  target_link_libraries(qelt_token_sign_benchmark PRIVATE
    qelt_token_test_env qelt_token qelt_pkcs11 qelt_utils qelt_bench_reference ${CMAKE_DL_LIBS}
    benchmark::benchmark)
endif()

# Listing the objects next to SoftHSM with the same objects (Debian softhsm2).
if(QELTKIT_BENCHMARKS AND QELTKIT_TESTS)
  add_executable(qelt_token_listing_benchmark
    ${PROJECT_SOURCE_DIR}/benchmarks/token_listing_benchmark.cpp)
  target_include_directories(qelt_token_listing_benchmark PRIVATE
    ${QELT_TOKEN_BENCH_P11KIT_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/tests/token
    ${PROJECT_SOURCE_DIR}/benchmarks)
  target_link_libraries(qelt_token_listing_benchmark PRIVATE
    qelt_token_test_env ${CMAKE_DL_LIBS} benchmark::benchmark)
endif()
