# Basics of the foundation library: log sink, user defaults, container, deployment settings,
# bundle location and system information.
target_sources(qelt_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_secrets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_log_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/this_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fork_safe_mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_encodings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdg_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_defaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deployment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_changes.cpp)
target_link_libraries(qelt_foundation PUBLIC ${CMAKE_DL_LIBS})

# Default deployment settings, in the build-tree bundle and the installed one.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.default.json
  ${QELTKIT_BUILD_BUNDLE}/Resources/deployment.json COPYONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deployment.default.json
  DESTINATION ${QELTKIT_BUNDLE_DIR}/Resources RENAME deployment.json)
