# What `cmake --install` lays out and CPack packs. Programs install themselves
# (mirovandel_program), adapters are collected (mirovandel_adapter); a new
# backend's pkg-config module goes into mirovandel_pkg_modules below.
include(CMakePackageConfigHelpers)

# The control keeps its file name (no lib prefix, no version suffix).
install(TARGETS Mirovandel LIBRARY DESTINATION ${MIROVANDEL_INSTALL_PLUGINDIR} COMPONENT runtime)

# What a host of its own links: Variant (host), the loader, and optionally the
# host kit with the real adapters and the headless operator controls.
get_property(mirovandel_adapters GLOBAL PROPERTY MIROVANDEL_ADAPTERS)
set(mirovandel_sdk_targets mirovandel_host mirovandel_loader mirovandel_hostkit mirovandel_history
  mirovandel_backend_modbus
  ${mirovandel_adapters})
foreach(target ${mirovandel_sdk_targets})
  string(REGEX REPLACE "^mirovandel_" "" export_name ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
endforeach()
install(TARGETS ${mirovandel_sdk_targets} EXPORT MirovandelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR})
install(EXPORT MirovandelTargets NAMESPACE Mirovandel:: DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR}
  COMPONENT development)

file(GLOB host_headers ${PROJECT_SOURCE_DIR}/src/host/*.hpp)
file(GLOB kit_headers ${PROJECT_SOURCE_DIR}/hostkit/*.hpp ${PROJECT_SOURCE_DIR}/adapters/*.hpp)
install(FILES ${host_headers} DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR}/host COMPONENT development)
install(FILES ${kit_headers} DESTINATION ${MIROVANDEL_INSTALL_INCLUDEDIR} COMPONENT development)

# pkg-config modules of the adapters' libraries, as <prefix> <module> pairs:
# the exported targets name them PkgConfig::<prefix>.
set(mirovandel_pkg_modules SQLITE3 sqlite3 LIBMDB libmdb INIH inih LIBMODBUS libmodbus)
set(MIROVANDEL_PKG_DEPENDENCIES "")
while(mirovandel_pkg_modules)
  list(POP_FRONT mirovandel_pkg_modules prefix module)
  string(APPEND MIROVANDEL_PKG_DEPENDENCIES
    "pkg_check_modules(${prefix} REQUIRED QUIET IMPORTED_TARGET ${module})\n")
endwhile()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MirovandelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/MirovandelConfig.cmake
  INSTALL_DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR}
  PATH_VARS MIROVANDEL_INSTALL_PLUGINDIR MIROVANDEL_INSTALL_DATADIR MIROVANDEL_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/MirovandelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/MirovandelConfig.cmake
  ${PROJECT_BINARY_DIR}/MirovandelConfigVersion.cmake
  DESTINATION ${MIROVANDEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix relative to the .pc file, so the tree can move.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/mirovandel.pc.in ${PROJECT_BINARY_DIR}/mirovandel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mirovandel.pc DESTINATION ${pc_dir} COMPONENT development)

# Documentation: the guides with the programs, the embedding example with
# the development files.
file(GLOB guides ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${guides} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION ${MIROVANDEL_INSTALL_DOCDIR} COMPONENT runtime)
# Debian looks for the licence in share/doc/<package>/copyright.
file(READ ${PROJECT_SOURCE_DIR}/NOTICE notice)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
file(WRITE ${PROJECT_BINARY_DIR}/copyright "${notice}\nThe project's own code:\n${license}")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${MIROVANDEL_INSTALL_DOCDIR}
  COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/embed
  DESTINATION ${MIROVANDEL_INSTALL_DOCDIR}/examples COMPONENT development)

# Debian packages: mirovandel (programs, control, example line, guides) and
# mirovandel-dev (headers, libraries, CMake and pkg-config files).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirovandel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Mirovandel developers <mirovandel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Embeddable operator-page control for bit presets")
set(CPACK_PACKAGE_DESCRIPTION
  "A control a host loads from Mirovandel.so and places on a screen page: it shows the bit presets of the current machine, lets the operator toggle and confirm them, and edits their limits.")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME mirovandel)
# The panel opens DejaVu files by name for the faces of metafiles (libwmf);
# Noto Sans stands in for the labels' face where Lucida Sans Unicode is
# missing. Neither shows up as a linked library.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "fonts-noto-core")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME mirovandel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "mirovandel (= ${PROJECT_VERSION}), libsqlite3-dev, mdbtools-dev, libspdlog-dev, libinih-dev, libmodbus-dev, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Headers, static libraries, CMake package and pkg-config file for hosts of the Mirovandel control.")
include(CPack)
