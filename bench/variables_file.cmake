# Re-reading a changed variables file: the file indexed in place beside the
# parser it replaced (a copy in variables_file_before.hpp).
if(TARGET mirovandel_adapters)
  add_executable(variables_file_bench ${CMAKE_CURRENT_LIST_DIR}/variables_file_bench.cpp)
  target_link_libraries(variables_file_bench PRIVATE mirovandel_adapters benchmark::benchmark)
endif()
