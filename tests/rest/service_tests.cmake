# The token's requests against a fresh simulated service per test (HTTPS on 127.0.0.1:0).
if(EXISTS "${PROJECT_SOURCE_DIR}/tests/sim/CMakeLists.txt")
  # The demo session (login, credentials, stored configuration) that the token's tests share.
  add_library(qelt_rest_demo_session STATIC service_session.cpp)
  target_include_directories(qelt_rest_demo_session PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qelt_rest_demo_session
    PUBLIC qelt_utils qelt_rssp_sim_fixture qelt_testsupport GTest::gtest)
  target_compile_definitions(qelt_rest_demo_session PUBLIC
    QELTKIT_TEST_BUNDLE_DIR="${QELTKIT_BUILD_BUNDLE}")

  add_executable(qelt_rest_service_tests
    signing_operations_test.cpp
    no_answer_test.cpp
    kept_connection_test.cpp
    mobile_authorisation_test.cpp
    echoed_secrets_test.cpp)
  target_link_libraries(qelt_rest_service_tests PRIVATE qelt_rest_demo_session GTest::gtest_main)
  gtest_discover_tests(qelt_rest_service_tests TEST_PREFIX "rest." DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endif()
