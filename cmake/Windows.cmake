# The Windows builds (presets win32 and win64, cross-compiled with mingw-w64).
#
# Every program and module links the C and C++ runtimes and winpthread
# statically, so that out_sonavel.dll needs nothing but system DLLs. KISS FFT,
# libsndfile and libsamplerate, which Debian ships only for Linux, are built
# here from Debian's own source packages at the versions the Linux build uses.
# The programs of both builds run under Wine (scripts/wine-run.sh) as the
# cross-compiling emulator.

add_link_options(-static)
# Names of the Windows API in their UTF-16 form, and no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# ---- Libraries from Debian's source packages ----
# sonavel_debian_source(PKG DEVPKG OUT): the unpacked tree of Debian's source
# package PKG at the version of the installed binary package DEVPKG (the one
# the Linux build uses), fetched once into the build tree by
# scripts/debian-source.sh. A cache variable SONAVEL_<PKG>_SOURCE_DIR naming
# an unpacked tree is used instead.
function(sonavel_debian_source pkg devpkg out)
  string(TOUPPER ${pkg} upper)
  set(SONAVEL_${upper}_SOURCE_DIR "" CACHE PATH
      "An unpacked ${pkg} source tree; empty: fetch Debian's (scripts/debian-source.sh)")
  if(SONAVEL_${upper}_SOURCE_DIR)
    set(${out} ${SONAVEL_${upper}_SOURCE_DIR} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" ${devpkg}
                  OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
  if(rc OR NOT version)
    message(FATAL_ERROR "${devpkg} is not installed (scripts/install-deps.sh installs it); "
                        "its version is the one the Windows build uses")
  endif()
  set(fetch_dir ${CMAKE_BINARY_DIR}/_deps/${pkg}-source)
  string(REPLACE ":" "_" stamp_version "${version}")
  set(stamp ${fetch_dir}/fetched-${stamp_version})
  if(NOT EXISTS ${stamp})
    file(REMOVE_RECURSE ${fetch_dir})
    file(MAKE_DIRECTORY ${fetch_dir})
    message(STATUS "Fetching the ${pkg} ${version} source package")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian-source.sh ${pkg} ${version} ${fetch_dir}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(rc)
      message(FATAL_ERROR "Debian's source package ${pkg}=${version} could not be fetched:\n${err}")
    endif()
    file(TOUCH ${stamp})
  endif()
  file(GLOB trees LIST_DIRECTORIES true ${fetch_dir}/${pkg}-*)
  list(FILTER trees INCLUDE REGEX "/${pkg}-[0-9][^/]*$")
  if(NOT trees)
    message(FATAL_ERROR "no unpacked ${pkg} source in ${fetch_dir}")
  endif()
  list(GET trees 0 tree)
  set(${out} ${tree} PARENT_SCOPE)
endfunction()

# sonavel_cross_library(NAME TREE LIBRARY TARGET [CMAKE_ARGS...]): builds the
# CMake project in TREE static and release with this build's toolchain,
# installs it below _deps/NAME and makes the imported target TARGET of its
# LIBRARY (a path below lib/) with its headers.
include(ExternalProject)
function(sonavel_cross_library name tree library target)
  set(prefix ${CMAKE_BINARY_DIR}/_deps/${name})
  ExternalProject_Add(${name}_build
    SOURCE_DIR ${tree}
    BINARY_DIR ${CMAKE_BINARY_DIR}/_deps/${name}-build
    INSTALL_DIR ${prefix}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib
      -DCMAKE_INSTALL_INCLUDEDIR=include
      -DBUILD_SHARED_LIBS=OFF
      -DBUILD_TESTING=OFF
      ${ARGN}
    BUILD_BYPRODUCTS ${prefix}/lib/${library}
    LOG_CONFIGURE TRUE
    LOG_BUILD TRUE
    LOG_INSTALL TRUE
    LOG_OUTPUT_ON_FAILURE TRUE
    UPDATE_COMMAND ""
    EXCLUDE_FROM_ALL TRUE)
  file(MAKE_DIRECTORY ${prefix}/include)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${prefix}/lib/${library}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
  add_dependencies(${target} ${name}_build)
endfunction()

# KISS FFT as Debian configures it (single-precision float, kissfft's own
# flags), without its tools and tests; the same name and interface as the
# Linux build's pkg-config target.
sonavel_debian_source(kissfft libkissfft-dev SONAVEL_KISSFFT_TREE)
sonavel_cross_library(kissfft ${SONAVEL_KISSFFT_TREE} libkissfft-float.a PkgConfig::KISSFFT
  -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON -DKISSFFT_OPENMP=OFF -DKISSFFT_TEST=OFF
  -DKISSFFT_TOOLS=OFF -DKISSFFT_PKGCONFIG=OFF)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/_deps/kissfft/include/kissfft)
set_target_properties(PkgConfig::KISSFFT PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/_deps/kissfft/include;${CMAKE_BINARY_DIR}/_deps/kissfft/include/kissfft"
  INTERFACE_COMPILE_DEFINITIONS kiss_fft_scalar=float)

# The response files' readers (engine/ResponseFile.h): libsndfile without its
# external codecs (WAV and the other formats it reads by itself) and without
# its SSE2 flag (the 32-bit module runs on the x87 unit outside its SSE2
# kernels), and libsamplerate. SOFA files need libmysofa, whose Debian source package's
# original tarball the package archive here does not serve: the Windows
# module reads WAV response files only.
sonavel_debian_source(libsndfile libsndfile1-dev SONAVEL_LIBSNDFILE_TREE)
sonavel_cross_library(libsndfile ${SONAVEL_LIBSNDFILE_TREE} libsndfile.a PkgConfig::SNDFILE
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_SSE2=OFF
  -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF)
sonavel_debian_source(libsamplerate libsamplerate0-dev SONAVEL_LIBSAMPLERATE_TREE)
sonavel_cross_library(libsamplerate ${SONAVEL_LIBSAMPLERATE_TREE} libsamplerate.a PkgConfig::SAMPLERATE
  -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON)

# ---- Running the programs under Wine ----
# Tests run under Wine in a prefix of this build tree, made on first use: the
# x86-64 build with wine64, the i686 build (the shipped DLL) with Wine's 32-bit
# loader (Debian's wine32, i386 multiarch).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(wine_names wine64)
else()
  set(wine_names wine)
endif()
find_program(SONAVEL_WINE NAMES ${wine_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(SONAVEL_WINE NAMES ${wine_names})
if(SONAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${SONAVEL_WINE} ${CMAKE_BINARY_DIR}/wineprefix)
else()
  message(WARNING "Wine (${wine_names}) was not found: the Windows tests are built but cannot run "
                  "(scripts/install-deps.sh installs it)")
endif()
