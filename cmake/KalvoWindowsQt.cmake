# The Windows Qt of scripts/windows-qt.sh in the cross build (KALVO_WINDOWS_QT): found, and the DLLs that the
# programs and their tests load put beside them in bin/, laid out as on a user's machine, so that Wine (and
# Windows) find them through the program's own folder alone, without PATH or qt.conf: Qt's libraries, each plugin
# in its folder (Qt looks for plugins beside the program), and MinGW's runtime DLLs, which Qt and the programs
# share, and Qt's Slovenian texts in translations/. What the setup program takes is the programs' part of it,
# without Qt Test and the offscreen platform:
#   KALVO_WINDOWS_RUNTIME_FILES  those files, relative to bin/
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Widgets Test)

set(_qt_bin ${KALVO_WINDOWS_QT}/bin)
set(_qt_plugins ${KALVO_WINDOWS_QT}/plugins)
set(KALVO_WINDOWS_RUNTIME_FILES
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll
  Qt6Core.dll Qt6Gui.dll Qt6Network.dll Qt6Widgets.dll
  platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
  translations/qt_sl.qm)
set(_kalvo_test_runtime_files Qt6Test.dll platforms/qoffscreen.dll)

set(_copies "")
set(_outputs "")
set(_sources "")
foreach(file IN LISTS KALVO_WINDOWS_RUNTIME_FILES _kalvo_test_runtime_files)
  get_filename_component(name ${file} NAME)
  if(file MATCHES "^lib.*\\.dll$")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name} OUTPUT_VARIABLE source
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(source ${source} ABSOLUTE)
  elseif(file MATCHES "^translations/")
    # Qt's own Slovenian texts: Debian's catalogue (qt6-translations-l10n) serves any platform.
    set(source /usr/share/qt6/translations/${name})
  elseif(file MATCHES "/")
    set(source ${_qt_plugins}/${file})
  else()
    set(source ${_qt_bin}/${file})
  endif()
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "The Windows runtime file ${file} is not at ${source}")
  endif()
  set(output ${CMAKE_BINARY_DIR}/bin/${file})
  get_filename_component(folder ${output} DIRECTORY)
  list(APPEND _copies COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output})
  list(APPEND _outputs ${output})
  list(APPEND _sources ${source})
endforeach()
add_custom_command(OUTPUT ${_outputs} ${_copies} DEPENDS ${_sources} COMMENT "The Qt and MinGW runtime DLLs in bin/" VERBATIM)
add_custom_target(kalvo_windows_runtime ALL DEPENDS ${_outputs})

# kalvo_windows_program(TARGET): the program's icon (Kalvo's, from packaging/icons, packed by
# app/windows/make_icon.py) and its manifest (app/windows/program.manifest.in), as resources of the .exe. The
# version resource is kalvo_version_marker's.
set(_kalvo_windows_sources ${CMAKE_CURRENT_LIST_DIR}/../app/windows)
set(_kalvo_icon ${CMAKE_BINARY_DIR}/windows/kalvo.ico)
set(_kalvo_icon_pictures "")
foreach(size 16 24 32 48 64 128 256)
  list(APPEND _kalvo_icon_pictures ${CMAKE_CURRENT_LIST_DIR}/../packaging/icons/kalvo-${size}.png)
endforeach()
add_custom_command(OUTPUT ${_kalvo_icon}
  COMMAND /usr/bin/python3 ${_kalvo_windows_sources}/make_icon.py ${_kalvo_icon} ${_kalvo_icon_pictures}
  DEPENDS ${_kalvo_windows_sources}/make_icon.py ${_kalvo_icon_pictures}
  COMMENT "The programs' Windows icon"
  VERBATIM)
add_custom_target(kalvo_windows_icon DEPENDS ${_kalvo_icon})

function(kalvo_windows_program target)
  set(PROGRAM_NAME ${target})
  set(PROGRAM_ICON ${_kalvo_icon})
  set(PROGRAM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${_kalvo_windows_sources}/program.manifest.in ${PROGRAM_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_program.rc)
  configure_file(${_kalvo_windows_sources}/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${_kalvo_icon};${PROGRAM_MANIFEST}")
  add_dependencies(${target} kalvo_windows_icon)
endfunction()

# The fonts of the Qt Test programs under Wine (tests/support/offscreen_platform.cpp): the offscreen platform on
# Windows takes every font file of one folder and falls back on the first family, so the folder holds the DejaVu
# Sans and Sans Mono faces alone, the families that fontconfig gives the Linux tests.
set(KALVO_TEST_FONT_DIR ${CMAKE_BINARY_DIR}/test-fonts)
file(GLOB _kalvo_test_fonts /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
     /usr/share/fonts/truetype/dejavu/DejaVuSans-B*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf
     /usr/share/fonts/truetype/dejavu/DejaVuSansMono*.ttf)
file(COPY ${_kalvo_test_fonts} DESTINATION ${KALVO_TEST_FONT_DIR})
