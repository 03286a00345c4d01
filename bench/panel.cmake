# The panel: first page, one tick with its repaint, whole-process start-up
# and peak memory, beside the headless host on the same line.
if(TARGET mirovandel_panel AND TARGET mirovandel_test_support)
  add_executable(peak_memory ${CMAKE_CURRENT_LIST_DIR}/peak_memory.c)
  add_executable(panel_bench ${CMAKE_CURRENT_LIST_DIR}/panel_bench.cpp)
  target_link_libraries(panel_bench PRIVATE mirovandel_panel mirovandel_test_support
    mirovandel_adapter_headless_controls benchmark::benchmark)
  target_compile_definitions(panel_bench PRIVATE
    MIROVANDEL_MAKE_LINE="$<TARGET_FILE:mirovandel-make-line>"
    MIROVANDEL_PANEL="$<TARGET_FILE:mirovandel-panel>"
    MIROVANDEL_SIM="$<TARGET_FILE:mirovandel-sim>"
    MIROVANDEL_PEAK_MEMORY="$<TARGET_FILE:peak_memory>")
  add_dependencies(panel_bench Mirovandel mirovandel-make-line mirovandel-panel mirovandel-sim
    peak_memory)
endif()
