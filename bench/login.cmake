# One log-in's PIN check at the panel's hash cost, beside libsodium's
# interactive cost and the target band of 0.2 to 0.5 s.
if(TARGET mirovandel_hostkit)
  add_executable(login_bench ${CMAKE_CURRENT_LIST_DIR}/login_bench.cpp)
  target_link_libraries(login_bench PRIVATE mirovandel_hostkit benchmark::benchmark)
endif()
