# Batched compiles: each target's C++ sources are compiled LEXORA_UNITY_BATCH at a time, each
# batch one generated file that includes them. A header, the sanitizers' instrumentation of what
# it defines and the debug information for it are then made once a batch, not once a file.
#
# The batch files name the sources by their path from the repository root (found through the
# include path), so a batch reads the same in every clone and a compiler cache with its base
# directory at the root serves another clone as it serves this one.

set(LEXORA_UNITY_BATCH 16 CACHE STRING "Sources compiled together in one batch (0 or 1: each alone)")

# lexora_unity_target(TARGET): batches the target's own .cpp sources (a target with one has none).
function(lexora_unity_target target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_files)
  set(_kept)
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "^\\$<" OR NOT _source MATCHES "\\.cpp$")
      list(APPEND _kept "${_source}")
      continue()
    endif()
    get_filename_component(_absolute "${_source}" ABSOLUTE BASE_DIR "${_dir}")
    list(APPEND _files "${_absolute}")
  endforeach()
  list(LENGTH _files _count)
  if(_count LESS 2)
    return()
  endif()

  set(_batch 0)
  set(_index 0)
  set(_content "")
  foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _relative "${CMAKE_SOURCE_DIR}" "${_file}")
    string(APPEND _content "#include \"${_relative}\"\n")
    math(EXPR _index "${_index} + 1")
    math(EXPR _left "${_count} - ${_index}")
    math(EXPR _inBatch "${_index} % ${LEXORA_UNITY_BATCH}")
    if(_inBatch EQUAL 0 OR _left EQUAL 0)
      set(_out "${CMAKE_BINARY_DIR}/unity/${target}_${_batch}.cpp")
      # Written only when it changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT "${_out}" CONTENT "${_content}" @ONLY)
      list(APPEND _kept "${_out}")
      set(_content "")
      math(EXPR _batch "${_batch} + 1")
    endif()
  endforeach()
  # The target compiles the batches in place of its sources (another target may still compile one
  # of them alone).
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept})
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
endfunction()

# lexora_unity_all(DIR): batches every target defined in DIR and below.
function(lexora_unity_all dir)
  if(LEXORA_UNITY_BATCH LESS 2)
    return()
  endif()
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    lexora_unity_target(${_target})
  endforeach()
  get_property(_subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_subdirectory IN LISTS _subdirectories)
    lexora_unity_all("${_subdirectory}")
  endforeach()
endfunction()
