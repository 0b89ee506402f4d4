# Every dependency comes from Debian's packages (see scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem locale regex system)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(fmt REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBAVUTIL REQUIRED IMPORTED_TARGET libavutil)
# libavcodec is opened when a codec test first needs it
# (media_decisions/LazyLibavcodec.h), never linked: its headers only.
pkg_check_modules(LIBAVCODEC REQUIRED libavcodec)
add_library(tms_libavcodec_headers INTERFACE)
target_include_directories(tms_libavcodec_headers SYSTEM INTERFACE ${LIBAVCODEC_INCLUDE_DIRS})
pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET libdrm)
