# The change history layer: the history file, the recording variable server
# and database engine; and the input rules of preset sets, which both set
# stores apply. Included by the host kit.
add_library(mirovandel_history STATIC
  ${CMAKE_CURRENT_LIST_DIR}/change_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preset_sets_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_variable_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_database_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sqlite_history_store.cpp)
target_include_directories(mirovandel_history PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>)
target_link_libraries(mirovandel_history PUBLIC mirovandel_host mirovandel_adapter_sqlite
  mirovandel_adapter_database)
# The history and the preset engine on the plant's PostgreSQL server: in the
# engine module the host kit loads (postgresql_module.hpp), and linked
# directly by the tools.
add_library(mirovandel_history_postgresql STATIC ${CMAKE_CURRENT_LIST_DIR}/postgresql_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postgresql_sets.cpp ${CMAKE_CURRENT_LIST_DIR}/postgresql_users.cpp)
target_include_directories(mirovandel_history_postgresql PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>)
target_link_libraries(mirovandel_history_postgresql PUBLIC mirovandel_history
  mirovandel_adapter_postgresql)
