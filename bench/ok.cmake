# One OK over Modbus TCP through the host kit's layers.
if(TARGET mirovandel_adapter_modbus AND TARGET mirovandel_test_support)
  add_executable(ok_bench ${CMAKE_CURRENT_LIST_DIR}/ok_bench.cpp)
  target_link_libraries(ok_bench PRIVATE mirovandel_adapter_modbus mirovandel_hostkit
    mirovandel_test_support benchmark::benchmark)
endif()
