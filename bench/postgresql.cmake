# The plant database on a PostgreSQL server the run starts itself; the
# engine as it was before (postgresql_before*) timed beside today's.
if(TARGET mirovandel_test_support)
  add_executable(postgresql_bench ${CMAKE_CURRENT_SOURCE_DIR}/postgresql_bench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postgresql_before_session.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postgresql_before_database.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postgresql_before_history.cpp)
  target_link_libraries(postgresql_bench PRIVATE mirovandel_test_support mirovandel_adapters
    mirovandel_history_postgresql benchmark::benchmark PkgConfig::LIBPQ Threads::Threads)
endif()
