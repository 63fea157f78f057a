# The installed package: libraries, headers and programs (install rules beside each target),
# the exported Korvel:: targets and the package configuration find_package(Korvel CONFIG) reads.
include(CMakePackageConfigHelpers)

set(KORVEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvel)
install(EXPORT KorvelTargets NAMESPACE Korvel:: DESTINATION ${KORVEL_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KorvelConfig.cmake
  INSTALL_DESTINATION ${KORVEL_PACKAGE_DIR})
install(FILES ${CMAKE_BINARY_DIR}/KorvelConfig.cmake ${CMAKE_CURRENT_LIST_DIR}/KorvelGameModule.cmake
  DESTINATION ${KORVEL_PACKAGE_DIR})
