# The token's requests against a fresh simulated service per test (HTTPS on 127.0.0.1:0).
if(EXISTS "${PROJECT_SOURCE_DIR}/tests/sim/CMakeLists.txt")
  add_executable(qelt_rest_service_tests
    service_session.cpp
    signing_operations_test.cpp
    no_answer_test.cpp
    mobile_authorisation_test.cpp)
  target_link_libraries(qelt_rest_service_tests PRIVATE
    qelt_utils qelt_rssp_sim_fixture qelt_testsupport GTest::gtest_main)
  target_compile_definitions(qelt_rest_service_tests PRIVATE
    QELTKIT_TEST_BUNDLE_DIR="${QELTKIT_BUILD_BUNDLE}")
  gtest_discover_tests(qelt_rest_service_tests TEST_PREFIX "rest." DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endif()
