# One page change over a 1000-row definition table, against the in-memory
# fakes of the tests and against the SQLite engine.
if(TARGET mirovandel_test_support)
  add_executable(page_change_bench ${CMAKE_CURRENT_SOURCE_DIR}/page_change_bench.cpp)
  target_link_libraries(page_change_bench PRIVATE mirovandel_test_support mirovandel_adapters
    benchmark::benchmark)
endif()
