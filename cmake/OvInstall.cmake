# cmake --install: headers, the platform library, the module, the host, a
# CMake package (find_package(Ovelandi)) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovelandi/platform FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovelandi FILES_MATCHING PATTERN "*.h")

set(_ov_targets ovplatform)
if(TARGET ovelandi)
  list(APPEND _ov_targets ovelandi)
endif()
install(TARGETS ${_ov_targets} EXPORT OvelandiTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ovhost)
  install(TARGETS ovhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(EXISTS ${OV_EXTENSION_DIR})
  install(DIRECTORY ${OV_EXTENSION_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ovelandi/extension)
endif()

install(EXPORT OvelandiTargets NAMESPACE Ovelandi::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OvelandiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OvelandiConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OvelandiConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OvelandiConfig.cmake ${CMAKE_BINARY_DIR}/OvelandiConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ovelandi)

configure_file(${CMAKE_SOURCE_DIR}/cmake/ovelandi.pc.in ${CMAKE_BINARY_DIR}/ovelandi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ovelandi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
