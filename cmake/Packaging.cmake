# Everything the Debian package installs besides the targets, and the CPack
# settings that scripts/package.sh uses (DEB generator, stripped binaries).
set(VANTELO_MAINTAINER "Quillon Vantelo developers <packaging@quillon-vantelo.org>")
set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)

configure_file(${_pkg_src}/org.quillon.vantelo.metainfo.xml ${_pkg_out}/org.quillon.vantelo.metainfo.xml @ONLY)
configure_file(${_pkg_src}/copyright ${_pkg_out}/copyright @ONLY)

# Manual pages and the changelog are shipped compressed, reproducibly (-n: no
# name or time stamp in the header).
set(_gz_files)
foreach(_name vantelo.1 vantelo-cli.1 changelog)
  configure_file(${_pkg_src}/${_name} ${_pkg_out}/${_name} @ONLY)
  add_custom_command(OUTPUT ${_pkg_out}/${_name}.gz
    COMMAND gzip -9nc ${_pkg_out}/${_name} > ${_pkg_out}/${_name}.gz
    DEPENDS ${_pkg_out}/${_name} ${_pkg_src}/${_name}
    VERBATIM)
  list(APPEND _gz_files ${_pkg_out}/${_name}.gz)
endforeach()
add_custom_target(vantelo_packaging_files ALL DEPENDS ${_gz_files})

install(FILES ${_pkg_out}/org.quillon.vantelo.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_pkg_out}/vantelo.1.gz ${_pkg_out}/vantelo-cli.1.gz DESTINATION share/man/man1)
install(FILES ${_pkg_out}/copyright ${_pkg_out}/changelog.gz DESTINATION share/doc/vantelo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${VANTELO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTELO_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillon-vantelo.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media workstation: play, convert, edit, record and share video")
set(CPACK_PACKAGE_DESCRIPTION "Quillon Vantelo plays video and audio, saves files in output profiles,
applies video and audio filter chains, cuts, joins and merges files, turns
photo slide shows into videos, records the screen, a webcam or audio devices,
and sends files to other running copies on the local network.

vantelo-cli runs the same media engine without a window, for scripts and
batch work.")
# The libraries the binaries link come from dpkg-shlibdeps; these are needed
# at run time although no binary links them (see docs/DECISIONS.md).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-wayland: the window runs as a native client of a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, ca-certificates, libqt6svg6, fonts-dejavu-core, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
