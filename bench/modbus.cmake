# The page words over Modbus TCP on loopback, beside a bare libmodbus read
# and the server as it was before it framed its requests itself.
if(TARGET mirovandel_adapter_modbus)
  add_executable(modbus_bench ${CMAKE_CURRENT_LIST_DIR}/modbus_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/modbus_variable_server_before.cpp)
  target_link_libraries(modbus_bench PRIVATE mirovandel_adapter_modbus mirovandel_hostkit
    benchmark::benchmark)
  # The counting operator new/delete pair malloc with free; GCC sees only the
  # inlined free and takes it for a mismatch.
  target_compile_options(modbus_bench PRIVATE -Wno-mismatched-new-delete)
endif()
