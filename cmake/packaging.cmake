# The Debian package (scripts/package.sh): CPack's DEB generator over the
# install rules, with the run-time dependencies worked out by dpkg-shlibdeps
# from the libraries the two programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mp3vantor32)
set(CPACK_PACKAGE_VENDOR "The MP3 Vantor32 developers")
set(CPACK_PACKAGE_CONTACT "The MP3 Vantor32 developers <developers@vantor32.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small skinned MP3 player with MP3 and WAV converters")
set(CPACK_PACKAGE_DESCRIPTION
"MP3 Vantor32 is a compact, fixed-size skinned player for MP3 files. It plays,
pauses, stops, rewinds and fast-forwards a track, shows its frame position,
sample frequency and bitrate, and scrolls the artist and title of its tag.
.
Two converters come with it: MP3 to 16-bit WAV, and WAV to MPEG-1 Layer III
at a chosen sample rate and bitrate. The command mp3vantor32-cli runs the
same components without windows, for scripts.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.vantor32.example/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by dpkg-shlibdeps: SDL, which the player loads only when it first
# plays (so the linker never sees it); the fallback typeface is needed, the
# look-alikes of the window design's typefaces are welcome, and so is Qt's
# Wayland platform plugin (without it a Wayland session runs the player
# through XWayland, blurred at fractional scales).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-wayland")

include(CPack)
