# Messaging side of the foundation library: localised strings (own .mo reader), distributed
# notifications and the workspace (bus names, launching, opening addresses) over the session bus.
find_package(sdbus-c++ REQUIRED)

target_sources(qelt_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_mo_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributed_session_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributed_sender_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/distributed_notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp)
target_link_libraries(qelt_foundation PUBLIC SDBusCpp::sdbus-c++ Threads::Threads)
