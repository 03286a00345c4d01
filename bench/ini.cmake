# OpenIni and 100 look-ups beside the same work done by inih and QSettings.
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih INIReader)
find_package(Qt6 REQUIRED COMPONENTS Core)

add_executable(ini_bench ${CMAKE_CURRENT_SOURCE_DIR}/ini_bench.cpp)
target_link_libraries(ini_bench PRIVATE mirovandel_core mirovandel_adapter_posix benchmark::benchmark PkgConfig::INIH
  Qt6::Core)
