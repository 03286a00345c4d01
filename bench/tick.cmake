# One timer tick against the in-memory fakes, beside its floor.
if(TARGET mirovandel_test_support)
  add_executable(tick_bench ${CMAKE_CURRENT_LIST_DIR}/tick_bench.cpp)
  target_link_libraries(tick_bench PRIVATE mirovandel_test_support benchmark::benchmark)
  # The counting operator new/delete pair malloc with free; GCC sees only the
  # inlined free and takes it for a mismatch.
  target_compile_options(tick_bench PRIVATE -Wno-mismatched-new-delete)
endif()
