# Run by ctest (cmake -P): configures the source tree with the sound system, libsndfile, the
# program and the tests all off, builds what `cmake --install` installs (the target
# scripts/run builds) and installs it into a fresh prefix: the library, its headers and its
# CMake package, and nothing that needs ALSA or libsndfile.
# Variables: WORK_DIR, SOURCE_DIR, GENERATOR, C_COMPILER, CXX_COMPILER.

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
zirpel_run("configuring the library alone"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DZIRPEL_WITH_ALSA=OFF -DZIRPEL_WITH_SNDFILE=OFF -DZIRPEL_BUILD_CLI=OFF -DZIRPEL_BUILD_TESTS=OFF
    -DZIRPEL_BUILD_BENCH=OFF)
file(READ ${build}/CMakeCache.txt cache)
if(cache MATCHES "pkgcfg_lib_(ALSA|SNDFILE)|__pkg_config_checked_(ALSA|SNDFILE)")
  message(FATAL_ERROR "the library alone looked for a sound or file library")
endif()
zirpel_run("building the library alone" ${CMAKE_COMMAND} --build ${build} --parallel 2 --target zirpel_installables)
zirpel_run("installing the library alone" ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})

foreach(file include/zirpel/zirpel.h include/zirpel/zirpel.hpp include/zirpel/zirpel_version.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
foreach(pattern libzirpel.a libzirpel.so cmake/zirpel/zirpelConfig.cmake pkgconfig/zirpel.pc)
  file(GLOB_RECURSE found ${prefix}/*/${pattern})
  if(NOT found)
    message(FATAL_ERROR "${pattern} was not installed")
  endif()
endforeach()
if(EXISTS ${prefix}/bin/zirpel)
  message(FATAL_ERROR "the program was installed though ZIRPEL_BUILD_CLI is OFF")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
