# kalvo_version_marker(TARGET DESCRIPTION text)
# Embeds the project version (four numbers, project(VERSION ...)) in an executable, where
# GetFileVersionStr (app/file_info.h) reads it: a VERSIONINFO resource on Windows, an ELF note
# "Kalvo" of type 1 in the section .note.kalvo.version elsewhere.
set(_kalvo_version_templates ${CMAKE_CURRENT_LIST_DIR}/version)

function(kalvo_version_marker target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(VERSION_${part} "${PROJECT_VERSION_${part}}")
    if(VERSION_${part} STREQUAL "")
      set(VERSION_${part} 0)
    endif()
  endforeach()
  set(VERSION_TEXT "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.${VERSION_TWEAK}")
  set(VERSION_DESCRIPTION "${V_DESCRIPTION}")
  set(VERSION_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  if(WIN32)
    set(template ${_kalvo_version_templates}/version.rc.in)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  else()
    set(template ${_kalvo_version_templates}/version_note.cpp.in)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp)
  endif()
  configure_file(${template} ${output}.in @ONLY)
  # The file name comes from a generator expression, so the last step runs at generation time.
  file(GENERATE OUTPUT ${output} INPUT ${output}.in)
  target_sources(${target} PRIVATE ${output})
endfunction()
