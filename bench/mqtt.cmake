# The MQTT publisher: an OK on the operator's thread with it off, on, and
# with the broker gone; and a backlog sent to a real Mosquitto broker.
if(TARGET mirovandel_test_support)
  add_executable(mqtt_bench ${CMAKE_CURRENT_LIST_DIR}/mqtt_bench.cpp)
  target_link_libraries(mqtt_bench PRIVATE mirovandel_test_support mirovandel_hostkit
    benchmark::benchmark)
endif()
