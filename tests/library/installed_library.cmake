# Run by ctest (cmake -P): installs the build into a fresh prefix, builds examples/embed.c
# against the installed library with pkg-config, once linked to the shared library and once
# to the static one, runs both on the example songs and compares what they write with the
# program's raw render. Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR, C_COMPILER, EXTRA_FLAGS.

include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

zirpel_run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Everything a user finds in the prefix.
file(GLOB_RECURSE pc_files ${prefix}/*/zirpel.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one zirpel.pc in ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pkgconfig_dir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pkgconfig_dir} DIRECTORY)
foreach(file include/zirpel/zirpel.h include/zirpel/zirpel.hpp include/zirpel/zirpel_version.h bin/zirpel)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
foreach(file libzirpel.a libzirpel.so)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "${file} was not installed in ${libdir}")
  endif()
endforeach()
if(EXISTS ${SOURCE_DIR}/docs/zirpel.1 AND NOT EXISTS ${prefix}/share/man/man1/zirpel.1)
  message(FATAL_ERROR "the man page was not installed")
endif()
file(READ ${pc_files} pc_text)
if(NOT pc_text MATCHES "prefix=${prefix}\n")
  message(FATAL_ERROR "zirpel.pc does not point into the prefix:\n${pc_text}")
endif()

# The commands a user types, through the shell.
set(ENV{PKG_CONFIG_PATH} ${pkgconfig_dir})
set(embed_source ${SOURCE_DIR}/examples/embed.c)
zirpel_run("building embed.c against the shared library"
           sh -c "cd '${WORK_DIR}' && ${C_COMPILER} ${EXTRA_FLAGS} -Wall -Wextra -Werror -o embed-shared '${embed_source}' $(pkg-config --cflags --libs zirpel)")
zirpel_run("building embed.c against the static library"
           sh -c "cd '${WORK_DIR}' && ${C_COMPILER} ${EXTRA_FLAGS} -o embed-static '${embed_source}' $(pkg-config --cflags zirpel) $(pkg-config --static --libs zirpel | sed 's/-lzirpel /-l:libzirpel.a /')")

# The shared one must find the installed library, not one of the build tree.
set(ENV{LD_LIBRARY_PATH} ${libdir})
zirpel_compare_renders(${prefix}/bin/zirpel ${WORK_DIR} ${SOURCE_DIR}/examples
                       ${WORK_DIR}/embed-shared ${WORK_DIR}/embed-static)
file(REMOVE_RECURSE ${WORK_DIR})
