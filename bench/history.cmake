# The change history layer beside the bare variable server and engine.
if(TARGET mirovandel_test_support)
  add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
  target_link_libraries(history_bench PRIVATE mirovandel_test_support mirovandel_history
    mirovandel_adapter_modbus
    benchmark::benchmark)
endif()
