# What `cmake --install` puts into the prefix besides the headers and programs (installed by
# their own folders): libgeodex, the CMake package (find_package(geodex) -> geodex::geodex,
# with a version file) and geodex.pc for pkg-config.

include(CMakePackageConfigHelpers)

set(GEODEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/geodex)

install(TARGETS geodex EXPORT geodexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
                NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(EXPORT geodexTargets NAMESPACE geodex:: DESTINATION ${GEODEX_CMAKE_DIR}
        COMPONENT Development)

configure_package_config_file(cmake/geodexConfig.cmake.in geodexConfig.cmake
                              INSTALL_DESTINATION ${GEODEX_CMAKE_DIR})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(geodexConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/geodexConfig.cmake ${PROJECT_BINARY_DIR}/geodexConfigVersion.cmake
        DESTINATION ${GEODEX_CMAKE_DIR} COMPONENT Development)

# geodex.pc names the prefix it is installed to, which `cmake --install --prefix` may choose
# after configuring: the template is filled in now except for the prefix, and written with
# the prefix at install time.
set(GEODEX_PC_PREFIX @GEODEX_PC_PREFIX@)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(geodex_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(geodex_pc_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(GEODEX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(GEODEX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/geodex.pc.in geodex.pc.in @ONLY)
install(CODE "
  set(GEODEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}${geodex_pc_dir}/geodex.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${PROJECT_BINARY_DIR}/geodex.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")"
  COMPONENT Development)
