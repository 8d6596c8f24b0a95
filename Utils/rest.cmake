# The REST side of the service core: request and response records, the call pattern, the
# relying-party credential, the shared bodies and the token's remote-signing operations.
target_sources(qelt_utils PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rest_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_needs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_bound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_transfer_cut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_secrets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relying_party.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rssp_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_globals.cpp
)
target_link_libraries(qelt_utils PUBLIC cpprestsdk::cpprest OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
# cpprestsdk's stream buffers are instantiated both in libcpprest and here; UBSan's vptr check
# takes the two type-info copies for different types and stops every request. The other
# sanitizer checks stay on.
if(QELTKIT_SANITIZE)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/rest_call.cpp
    ${CMAKE_CURRENT_LIST_DIR}/answer_bound.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shared_connection.cpp PROPERTIES COMPILE_OPTIONS "-fno-sanitize=vptr")
endif()
