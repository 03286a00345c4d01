# The plant database on a PostgreSQL server the run starts itself.
if(TARGET mirovandel_test_support)
  add_executable(postgresql_bench ${CMAKE_CURRENT_SOURCE_DIR}/postgresql_bench.cpp)
  target_link_libraries(postgresql_bench PRIVATE mirovandel_test_support mirovandel_adapters
    mirovandel_history_postgresql benchmark::benchmark PkgConfig::LIBPQ Threads::Threads)
endif()
