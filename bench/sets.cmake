# Preset sets: a load beside an OK of the same four words, and the panel's
# list of 1,000 sets with one comparison against a frame.
if(TARGET mirovandel_panel AND TARGET mirovandel_test_support)
  add_executable(sets_bench ${CMAKE_CURRENT_LIST_DIR}/sets_bench.cpp)
  target_link_libraries(sets_bench PRIVATE mirovandel_panel mirovandel_test_support
    mirovandel_adapter_headless_controls mirovandel_backend_modbus benchmark::benchmark)
  target_compile_definitions(sets_bench PRIVATE
    MIROVANDEL_MAKE_LINE="$<TARGET_FILE:mirovandel-make-line>")
  add_dependencies(sets_bench Mirovandel mirovandel-make-line)
endif()
