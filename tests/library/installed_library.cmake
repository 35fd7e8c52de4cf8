# Run by ctest (cmake -P): installs the build into a fresh prefix, builds examples/embed.c
# against the installed library with pkg-config, once linked to the shared library and once
# to the static one, runs both on the example songs and compares what they write with the
# program's raw render. Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR, C_COMPILER, EXTRA_FLAGS.

function(check result what)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
check(${result} "cmake --install")

# Everything a user finds in the prefix.
file(GLOB_RECURSE pc_files ${prefix}/*/zirpel.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one zirpel.pc in ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pkgconfig_dir ${pc_files} DIRECTORY)
get_filename_component(libdir ${pkgconfig_dir} DIRECTORY)
foreach(file include/zirpel/zirpel.h include/zirpel/zirpel.hpp bin/zirpel)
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
execute_process(COMMAND sh -c "${C_COMPILER} ${EXTRA_FLAGS} -Wall -Wextra -Werror -o embed-shared '${embed_source}' $(pkg-config --cflags --libs zirpel)"
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
check(${result} "building embed.c against the shared library")
execute_process(COMMAND sh -c "${C_COMPILER} ${EXTRA_FLAGS} -o embed-static '${embed_source}' $(pkg-config --cflags zirpel) $(pkg-config --static --libs zirpel | sed 's/-lzirpel /-l:libzirpel.a /')"
                WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
check(${result} "building embed.c against the static library")

# The shared one must find the installed library, not one of the build tree.
set(ENV{LD_LIBRARY_PATH} ${libdir})
file(GLOB songs ${SOURCE_DIR}/examples/*.ahx)
foreach(song ${songs})
  get_filename_component(name ${song} NAME_WE)
  execute_process(COMMAND ${prefix}/bin/zirpel --output=- ${song}
                  OUTPUT_FILE ${WORK_DIR}/${name}.program.raw ERROR_QUIET RESULT_VARIABLE result)
  check(${result} "zirpel --output=- ${name}")
  file(SIZE ${WORK_DIR}/${name}.program.raw program_size)
  if(program_size EQUAL 0)
    message(FATAL_ERROR "the program rendered nothing for ${name}")
  endif()
  foreach(kind shared static)
    execute_process(COMMAND ${WORK_DIR}/embed-${kind} ${song} ${WORK_DIR}/${name}.${kind}.raw
                    RESULT_VARIABLE result ERROR_QUIET)
    check(${result} "embed-${kind} ${name}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name}.program.raw
                            ${WORK_DIR}/${name}.${kind}.raw RESULT_VARIABLE result)
    check(${result} "comparing embed-${kind}'s render of ${name} with the program's")
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
