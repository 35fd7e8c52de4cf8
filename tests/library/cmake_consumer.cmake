# Run by ctest (cmake -P): builds the project in consumer/ (examples/embed.c and a C++ check
# of zirpel.hpp) the way a user's project takes zirpel in, then compares the renders of both
# embed programs with the program's. MODE is one of
#   package       `cmake --install` of the build into a fresh prefix, then find_package(zirpel);
#   subdirectory  add_subdirectory of the source tree, building only what embed needs.
# Either way the consumer must link neither ALSA nor libsndfile.
# Variables: MODE, BUILD_DIR, WORK_DIR, SOURCE_DIR, PROGRAM, GENERATOR, C_COMPILER,
# CXX_COMPILER, EXTRA_FLAGS.

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(consumer_build ${WORK_DIR}/consumer)
set(options -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DEMBED_SOURCE=${SOURCE_DIR}/examples/embed.c)
if(EXTRA_FLAGS)
  list(APPEND options -DCMAKE_C_FLAGS=${EXTRA_FLAGS} -DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}
                      -DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS})
endif()

if(MODE STREQUAL "package")
  set(prefix ${WORK_DIR}/prefix)
  zirpel_run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  file(GLOB_RECURSE package_files ${prefix}/*/zirpelConfig.cmake ${prefix}/*/zirpelConfigVersion.cmake)
  list(LENGTH package_files package_count)
  if(NOT package_count EQUAL 2)
    message(FATAL_ERROR "expected zirpelConfig.cmake and zirpelConfigVersion.cmake in ${prefix}, found: ${package_files}")
  endif()
  # What the package tells a consumer to link.
  file(GLOB_RECURSE target_files ${prefix}/*/zirpelTargets*.cmake)
  foreach(file ${target_files})
    file(READ ${file} text)
    if(text MATCHES "(-l|lib)(asound|sndfile)|ALSA|SNDFILE")
      message(FATAL_ERROR "${file} asks for a sound or file library")
    endif()
  endforeach()
  list(APPEND options -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "subdirectory")
  list(APPEND options -DZIRPEL_SOURCE=${SOURCE_DIR})
else()
  message(FATAL_ERROR "MODE must be package or subdirectory")
endif()

zirpel_run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/library/consumer -B ${consumer_build} ${options})
zirpel_run("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build} --parallel 2
    --target embed embed_static cpp_header_check)

# Include paths of the consumer's own compilations must not lead into the consumer's folder
# (a subproject that used CMAKE_SOURCE_DIR would point them at its parent); the link of the
# programs names no sound or file library (as a library: the folders may have any name).
if(NOT EXISTS ${consumer_build}/build.ninja)
  message(FATAL_ERROR "the consumer is checked in a Ninja build (generator: ${GENERATOR})")
endif()
file(READ ${consumer_build}/build.ninja ninja)
string(REGEX MATCHALL "-I[^ \n]*" include_flags "${ninja}")
foreach(flag ${include_flags})
  if(flag MATCHES "tests/library/consumer")
    message(FATAL_ERROR "an include path points at the parent project: ${flag}")
  endif()
endforeach()
if(ninja MATCHES "(-l|lib)(asound|sndfile)")
  message(FATAL_ERROR "the consumer links a sound or file library")
endif()

zirpel_compare_renders(${PROGRAM} ${WORK_DIR} ${SOURCE_DIR}/examples
                       ${consumer_build}/embed ${consumer_build}/embed_static)
file(REMOVE_RECURSE ${WORK_DIR})
