# SPDX-License-Identifier: GPL-3.0-or-later
# The monitor as a system service in the Debian package: the unit, the
# example configuration (a conffile: dpkg keeps the admin's edits), and the
# maintainer scripts that make its user. Paths are the system's own, not
# under the prefix: systemd and the unit look for them there.
set(TQ_SERVICE_DIR ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${TQ_SERVICE_DIR}/tq2296e-monitor.service DESTINATION /lib/systemd/system)
install(FILES ${TQ_SERVICE_DIR}/monitor.conf DESTINATION /etc/tq2296e)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TQ_SERVICE_DIR}/postinst ${TQ_SERVICE_DIR}/prerm ${TQ_SERVICE_DIR}/postrm
    ${TQ_SERVICE_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# adduser makes the user (deb-systemd-invoke is essential);
# libmosquitto is found by dpkg-shlibdeps.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adduser")
