# Helpers of the scripts that ctest runs (cmake -P) to take the library as its users do.

# zirpel_run(WHAT COMMAND...): runs the command and fails, with its output, unless it succeeds.
function(zirpel_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

# zirpel_compare_renders(PROGRAM WORK_DIR SONGS_DIR EMBED...): renders every example song
# with the program (zirpel --output=-) and with each built embed.c, and fails unless the
# bytes are the same. For the scripts that build embed.c against the library as a user would.
function(zirpel_compare_renders program work_dir songs_dir)
  file(GLOB songs ${songs_dir}/*.ahx)
  if(NOT songs)
    message(FATAL_ERROR "no example songs in ${songs_dir}")
  endif()
  foreach(song ${songs})
    get_filename_component(name ${song} NAME_WE)
    set(reference ${work_dir}/${name}.program.raw)
    execute_process(COMMAND ${program} --output=- ${song}
                    OUTPUT_FILE ${reference} ERROR_QUIET RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "zirpel --output=- ${name} failed (${result})")
    endif()
    file(SIZE ${reference} size)
    if(size EQUAL 0)
      message(FATAL_ERROR "the program rendered nothing for ${name}")
    endif()
    foreach(embed ${ARGN})
      get_filename_component(kind ${embed} NAME)
      set(render ${work_dir}/${name}.${kind}.raw)
      execute_process(COMMAND ${embed} ${song} ${render} RESULT_VARIABLE result ERROR_QUIET)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${kind} ${name} failed (${result})")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${reference} ${render} RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "${kind}'s render of ${name} differs from the program's")
      endif()
    endforeach()
  endforeach()
endfunction()
