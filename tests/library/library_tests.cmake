# Included by tests/CMakeLists.txt once library_tests exists: the tests call the C interface
# (its objects are linked in directly, over the same core as the program). More tests take
# the library as its users do and build examples/embed.c against it: installed, through
# pkg-config and through find_package(zirpel); as a subproject (add_subdirectory); and the
# library configured alone, without the sound system, libsndfile or the program.
target_link_libraries(library_tests PRIVATE zirpel_api)
add_dependencies(library_tests zirpel_static zirpel_shared)

# The headers at the standards they state, C99 and C++11, checked by compiling (not
# linking) the example and the C++ class with every warning an error.
add_library(library_header_standards OBJECT ${PROJECT_SOURCE_DIR}/examples/embed.c
            ${CMAKE_CURRENT_LIST_DIR}/consumer/cpp_header_check.cpp)
target_link_libraries(library_header_standards PRIVATE zirpel::zirpel)
set_target_properties(library_header_standards PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
target_compile_options(library_header_standards PRIVATE -Werror)
add_dependencies(library_tests library_header_standards)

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

  if(CMAKE_NM)
    add_test(NAME library.SharedLibrary.ExportsExactlyTheFunctionsOfTheHeader
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zirpel_shared>
                     -DHEADER=${PROJECT_SOURCE_DIR}/include/zirpel/zirpel.h -DNM=${CMAKE_NM}
                     -P ${CMAKE_CURRENT_LIST_DIR}/exported_symbols.cmake)
    set_tests_properties(library.SharedLibrary.ExportsExactlyTheFunctionsOfTheHeader PROPERTIES LABELS library)
  endif()

  set(consumer_arguments
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DPROGRAM=$<TARGET_FILE:zirpel>
      -DGENERATOR=${CMAKE_GENERATOR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DEXTRA_FLAGS=${embed_flags})
  add_test(NAME library.CMakePackage.EmbedExampleBuildsWithFindPackageAndMatchesTheProgram
           COMMAND ${CMAKE_COMMAND} -DMODE=package -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/cmake-package
                   ${consumer_arguments} -P ${CMAKE_CURRENT_LIST_DIR}/cmake_consumer.cmake)
  set_tests_properties(library.CMakePackage.EmbedExampleBuildsWithFindPackageAndMatchesTheProgram
                       PROPERTIES LABELS library TIMEOUT 300)

  # These two compile the engine once more, the same way whatever this build instruments:
  # the optimized build runs them.
  if(NOT ZIRPEL_SANITIZE AND NOT ZIRPEL_TSAN)
    add_test(NAME library.CMakePackage.EmbedExampleBuildsAsSubprojectAndMatchesTheProgram
             COMMAND ${CMAKE_COMMAND} -DMODE=subdirectory -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/cmake-subproject
                     ${consumer_arguments} -P ${CMAKE_CURRENT_LIST_DIR}/cmake_consumer.cmake)
    add_test(NAME library.CMakePackage.LibraryAloneBuildsAndInstallsWithoutSoundOrFileLibraries
             COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/library-alone ${consumer_arguments}
                     -P ${CMAKE_CURRENT_LIST_DIR}/library_alone.cmake)
    set_tests_properties(library.CMakePackage.EmbedExampleBuildsAsSubprojectAndMatchesTheProgram
                         library.CMakePackage.LibraryAloneBuildsAndInstallsWithoutSoundOrFileLibraries
                         PROPERTIES LABELS library TIMEOUT 600)
  endif()
endif()
