# The panel: first page, one tick with its repaint, whole-process start-up
# and peak memory, beside the headless host on the same line.
# The Qt floor of the panel's whole-process start (qt_floor.cpp).
if(TARGET mirovandel_panel)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(qt_floor ${CMAKE_CURRENT_LIST_DIR}/qt_floor.cpp)
  target_link_libraries(qt_floor PRIVATE Qt6::Widgets)
endif()
if(TARGET mirovandel_panel AND TARGET mirovandel_test_support)
  add_executable(peak_memory ${CMAKE_CURRENT_LIST_DIR}/peak_memory.c)
  add_executable(panel_bench ${CMAKE_CURRENT_LIST_DIR}/panel_bench.cpp)
  target_link_libraries(panel_bench PRIVATE mirovandel_panel mirovandel_test_support
    mirovandel_adapter_headless_controls benchmark::benchmark)
  target_compile_definitions(panel_bench PRIVATE
    MIROVANDEL_MAKE_LINE="$<TARGET_FILE:mirovandel-make-line>"
    MIROVANDEL_PANEL="$<TARGET_FILE:mirovandel-panel>"
    MIROVANDEL_SIM="$<TARGET_FILE:mirovandel-sim>"
    MIROVANDEL_PEAK_MEMORY="$<TARGET_FILE:peak_memory>"
    MIROVANDEL_QT_FLOOR="$<TARGET_FILE:qt_floor>")
  add_dependencies(panel_bench Mirovandel mirovandel-make-line mirovandel-panel mirovandel-sim
    peak_memory qt_floor)
endif()
