# Third-party packages, each wrapped in one imported target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavutil>=57 libswresample>=4 libswscale>=6 libavcodec>=59
  libavformat>=59 libavfilter>=8 libavdevice>=59)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2 SDL2_mixer)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)

add_library(vantelo_ffmpeg INTERFACE)
target_link_libraries(vantelo_ffmpeg INTERFACE PkgConfig::FFMPEG)
add_library(vantelo::ffmpeg ALIAS vantelo_ffmpeg)

add_library(vantelo_sdl INTERFACE)
target_link_libraries(vantelo_sdl INTERFACE PkgConfig::SDL2)
add_library(vantelo::sdl ALIAS vantelo_sdl)

if(NOT VANTELO_ENGINE_ONLY)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Sql Network NetworkAuth DBus Test)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTORCC ON)
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui DBus)
endif()

if(VANTELO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
