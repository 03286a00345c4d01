# The definition table on a 20,000-row SQLite file, beside the bare sqlite3
# library doing the same work.
add_executable(preset_table_bench ${CMAKE_CURRENT_LIST_DIR}/preset_table_bench.cpp)
target_link_libraries(preset_table_bench PRIVATE mirovandel_core mirovandel_adapters
  benchmark::benchmark)
