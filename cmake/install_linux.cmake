# Installing on Linux (cmake --install) and the Debian package (cpack -G DEB, scripts/package.sh):
# the programs in bin/, the catalogue and logo in share/dspcal/ (where dspcal --user-folder finds them, beside
# bin/), the desktop entry with its icon, and the udev rule for the maker's USB devices.
# Every destination is relative to the prefix, so the package can place the tree under /usr.

include(GNUInstallDirs)

set(dspcal_packaging_dir ${CMAKE_SOURCE_DIR}/packaging/linux)
set(dspcal_data_dir ${CMAKE_INSTALL_DATADIR}/dspcal)
set(DSPCAL_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where the udev rule goes, relative to the prefix (udev reads /usr/lib and /usr/local/lib alike)")

# The programs, and the parts of the package that are built: a package build needs only these
# (scripts/package.sh builds this target and not the tests).
add_custom_target(dspcal_install_parts)
set(dspcal_programs dspcal)
foreach(program dspctl dspsim)
  if(TARGET ${program})
    list(APPEND dspcal_programs ${program})
  endif()
endforeach()
add_dependencies(dspcal_install_parts ${dspcal_programs} dspcal_files)
install(TARGETS ${dspcal_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_BINARY_DIR}/app/ru/dspcal.mo DESTINATION ${dspcal_data_dir}/ru)
install(FILES ${CMAKE_BINARY_DIR}/app/logo.bmp DESTINATION ${dspcal_data_dir})

# The menu entry and its icon: the window icon's own picture at 32 and 16 pixels, and a drawing of the same
# for every other size.
install(FILES ${dspcal_packaging_dir}/dspcal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
add_executable(dspcal_make_icon_png
  ${dspcal_packaging_dir}/make_icon_png.cpp ${CMAKE_SOURCE_DIR}/tools/icon_raster.cpp
  ${CMAKE_SOURCE_DIR}/app/app_icon_picture.cpp)
set(dspcal_icon_dir ${CMAKE_BINARY_DIR}/packaging/icons)
add_custom_command(OUTPUT ${dspcal_icon_dir}/32/dspcal.png ${dspcal_icon_dir}/16/dspcal.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dspcal_icon_dir}/32 ${dspcal_icon_dir}/16
  COMMAND dspcal_make_icon_png ${dspcal_icon_dir}/32/dspcal.png ${dspcal_icon_dir}/16/dspcal.png
  DEPENDS dspcal_make_icon_png
  COMMENT "Drawing the menu icons")
add_custom_target(dspcal_icons ALL DEPENDS ${dspcal_icon_dir}/32/dspcal.png ${dspcal_icon_dir}/16/dspcal.png)
add_dependencies(dspcal_install_parts dspcal_icons)
foreach(size 16 32)
  install(FILES ${dspcal_icon_dir}/${size}/dspcal.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${dspcal_packaging_dir}/dspcal.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The udev rule names the maker's manufacturer string exactly as discovery compares it, taken from there.
file(STRINGS ${CMAKE_SOURCE_DIR}/ports/discovery.cpp dspcal_maker_line REGEX "kMakerManufacturer\\[\\] = \"")
if(NOT dspcal_maker_line MATCHES "kMakerManufacturer\\[\\] = \"([^\"\\\\]+)\"")
  message(FATAL_ERROR "the maker's manufacturer string was not found in ports/discovery.cpp")
endif()
set(DSPCAL_MAKER_MANUFACTURER ${CMAKE_MATCH_1})
configure_file(${dspcal_packaging_dir}/60-dspcal.rules.in ${CMAKE_BINARY_DIR}/packaging/60-dspcal.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/60-dspcal.rules DESTINATION ${DSPCAL_UDEV_RULES_DIR})

# The Debian package. Its library dependencies are read from the programs (dpkg-shlibdeps): the toolkit's
# runtime libraries and what they need. The USB library is loaded at run time and only for the maker's own
# USB devices, so it is recommended rather than required.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dspcal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service and calibration tool for CNG fuel dispenser controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "dspcal talks to the electronic controller of a compressed-natural-gas fuel\n"
    "dispenser over a USB to RS-485 converter: it reads the controller's settings,\n"
    "corrects each nozzle's flow-meter coefficient, runs 10-litre test fillings\n"
    "and shows the CNG diagnostics. The package also holds dspsim, a simulated\n"
    "controller for trying the tool without a dispenser.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(DSPCAL_PACKAGE_MAINTAINER "dspcal maintainers <dspcal@example.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${DSPCAL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libusb-0.1-4)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
