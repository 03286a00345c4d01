# The preset sets' stores side by side: a machine's 1,000 sets listed and one
# saved over, from a line's SQLite file and from the plant's PostgreSQL
# server (started for the run), beside the bare libpq statements.
if(TARGET mirovandel_test_support)
  add_executable(sets_store_bench ${CMAKE_CURRENT_LIST_DIR}/sets_store_bench.cpp)
  target_link_libraries(sets_store_bench PRIVATE mirovandel_test_support benchmark::benchmark
    PkgConfig::LIBPQ)
endif()
