# Included by tests/CMakeLists.txt once library_tests exists: the tests call the C interface
# (its objects are linked in directly, over the same core as the program), and one more test
# installs the build into a fresh prefix and builds examples/embed.c against it with
# pkg-config, as a user of the installed library would.
target_link_libraries(library_tests PRIVATE zirpel_api)
add_dependencies(library_tests zirpel_static zirpel_shared)

if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND NOT ZIRPEL_FUZZ)
  # The installed library carries the build's instrumentation; the example must link its runtime.
  set(embed_flags "")
  if(ZIRPEL_SANITIZE)
    set(embed_flags "-fsanitize=address,undefined")
  elseif(ZIRPEL_TSAN)
    set(embed_flags "-fsanitize=thread")
  endif()
  add_test(NAME library.InstalledLibrary.EmbedExampleBuildsWithPkgConfigAndMatchesTheProgram
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed-library
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DC_COMPILER=${CMAKE_C_COMPILER}
                   -DEXTRA_FLAGS=${embed_flags}
                   -P ${CMAKE_CURRENT_LIST_DIR}/installed_library.cmake)
  set_tests_properties(library.InstalledLibrary.EmbedExampleBuildsWithPkgConfigAndMatchesTheProgram
                       PROPERTIES LABELS library TIMEOUT 300)
endif()
