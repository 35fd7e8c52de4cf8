# zirpel_layer(NAME [EXACT] [DEPENDS target...]): the static library zirpel_NAME from the
# sources of the folder NAME. Its headers are included as "NAME/header.h" from the source
# root. EXACT marks the layers whose output is defined to the bit in floating point (the wave
# bank's filters, the mixer's step): nothing may fuse or reorder their arithmetic, and x87
# is never used.
#
# The engine layers are compiled position-independent with hidden symbols, so that the
# shared libzirpel can take them in and export nothing but its C functions; neither changes
# the code the program runs.
function(zirpel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "EXACT;ENGINE" "" "DEPENDS;SOURCES")
  if(NOT layer_SOURCES)
    file(GLOB layer_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(zirpel_${name} STATIC ${layer_SOURCES})
  target_include_directories(zirpel_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(zirpel_${name} PUBLIC ${layer_DEPENDS})
  if(layer_EXACT AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(zirpel_${name} PRIVATE -ffp-contract=off -fno-fast-math)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
      target_compile_options(zirpel_${name} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
  if(layer_ENGINE)
    set_target_properties(zirpel_${name} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()
