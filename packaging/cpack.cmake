# The Debian package: `cpack -G DEB` in the build folder, or `scripts/korvale.sh package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvale)
set(CPACK_PACKAGE_VENDOR "Korvale developers")
set(CPACK_PACKAGE_CONTACT "Korvale developers <korvale@korvale.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://korvale.invalid/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "school bell scheduler")
# Lines under 80 columns: the package's extended description is shown as it is written.
set(CPACK_PACKAGE_DESCRIPTION
    "Korvale rings a school's bells by a weekly timetable laid out as a grid:
one row for each time of day, one cell for each weekday holding a period
name and a bell sound. While the bells run, the cell of the present minute
shakes on screen, its period name is spoken in Mandarin when speaking is
on, and its sound plays.

Timetables are kept as named bell groups in an SQLite database in the
user's data folder. The user interface is in Chinese.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program loads at run time without linking it: the Mandarin voice's data, a CJK font, Qt SQL's SQLite driver, Qt's translations and
# libxlsxwriter (opened by its soname for the .xlsx export, see src/exchange/xlsxlibrary.h).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "espeak-ng-data, fonts-noto-cjk, libqt6sql6-sqlite, qt6-translations-l10n, libxlsxwriter4")
# The shared store of several bell PCs reaches its server through Qt's PostgreSQL driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
