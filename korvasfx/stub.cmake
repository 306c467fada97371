# One stub executable per language: the shared sources, the language's
# generated message table and dialog texts, and its version setting.
include(${CMAKE_SOURCE_DIR}/lang/languages.cmake)
find_program(KORVA_PYTHON NAMES python3 REQUIRED)

# Every module file of the stub: sfxmain, Sfxmessages, Sfxdialogs*, and the
# Sfxprocs* files except the ones in the shared core and text libraries.
file(GLOB KORVA_STUB_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     sfxmain.cpp Sfxmessages.cpp Sfxdialogs*.cpp Sfxprocs*.cpp)
list(REMOVE_ITEM KORVA_STUB_SOURCES Sfxprocs_text.cpp Sfxprocs_crypt.cpp Sfxprocs_aesformat.cpp
     Sfxprocs_records.cpp Sfxprocs_zipdir.cpp Sfxprocs_names.cpp Sfxprocs_zip64.cpp Sfxmessages.cpp)

# The code files join the link-time optimisation (KORVA_STUB_LTO, set in
# CMakeLists.txt); Sfxmessages.cpp, data only, does not.
# The section layout (code, constants and imports in one read-only section)
# and, after the link, tools/peheaders.py: headers in 512 bytes.
set(KORVA_STUB_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/stub.ld")

# The code is compiled once per version; a build adds its message table and
# resources. SFX_VERSION_3201 switches the English build's older behaviour.
foreach(code korvasfx_code3201 korvasfx_code3231)
  add_library(${code} OBJECT ${KORVA_STUB_SOURCES})
  target_include_directories(${code} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/res")
  target_compile_options(${code} PRIVATE ${KORVA_SMALL_FLAGS} ${KORVA_STUB_LTO} -Wall -Wextra)
  target_link_libraries(${code} PRIVATE sfxcore sfxtext)
endforeach()
target_compile_definitions(korvasfx_code3201 PRIVATE SFX_VERSION_3201=1)

# The icon: its images and the group data both icon groups share.
file(GLOB KORVA_ICON_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/res/icon*.png")
list(APPEND KORVA_ICON_FILES "${CMAKE_CURRENT_SOURCE_DIR}/res/korvasfx.grp")

# The language text files SFX<indicator>.TXT, written from the same data.
set(KORVA_LANG_TEXT_DIR "${KORVA_OUT_DIR}/lang")

# A stub named korvasfx<name>, with the texts of lang/<language>, built as
# the given version and copied to <folder>/korvasfx<name>.bin. Further
# arguments (--text-file FILE VERSION LANGID) go to langgen.py.
function(korva_stub_build name language codepage version folder)
  set(target korvasfx${name})
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/lang/${name}")
  set(outputs "${gen}/lang_messages.inc" "${gen}/lang_dialogs.h")
  if(ARGN)
    list(GET ARGN 1 text_file)
    list(APPEND outputs "${text_file}")
  endif()
  # The folder too: a file removed from it (a layout.txt) changes the texts.
  file(GLOB data CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/lang/${language}/*.txt")
  list(APPEND data "${CMAKE_SOURCE_DIR}/lang/${language}")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${KORVA_PYTHON} "${CMAKE_SOURCE_DIR}/tools/langgen.py"
            "${CMAKE_SOURCE_DIR}/lang/${language}" ${codepage} "${gen}" ${ARGN}
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/langgen.py" ${data}
    COMMENT "Language data ${language} for ${target}")
  string(REPLACE "." "" digits "${version}")
  # One resource script per build (the shared one included), so that its
  # dependency on this build's generated texts is its own.
  set(rc "${gen}/resources.rc")
  file(CONFIGURE OUTPUT "${rc}" CONTENT "#include \"korvasfx.rc\"\n")
  set_property(SOURCE "${rc}" PROPERTY OBJECT_DEPENDS "${gen}/lang_dialogs.h"
               "${CMAKE_CURRENT_SOURCE_DIR}/res/korvasfx.rc" "${CMAKE_CURRENT_SOURCE_DIR}/res/version.h"
               "${CMAKE_CURRENT_SOURCE_DIR}/res/korvasfx.manifest"
               ${KORVA_ICON_FILES})
  add_executable(${target} WIN32 Sfxmessages.cpp "${rc}" ${outputs})
  target_include_directories(${target} PRIVATE "${gen}" "${CMAKE_CURRENT_SOURCE_DIR}/res")
  # The resource compiler sees the same version setting as the code.
  if(version STREQUAL "3.2.0.1")
    target_compile_definitions(${target} PRIVATE SFX_VERSION_3201=1)
  endif()
  # Sfxmessages.cpp (data only) is compiled without -flto: stub.ld gives
  # its texts their own section.
  target_compile_options(${target} PRIVATE ${KORVA_SMALL_FLAGS} -Wall -Wextra)
  target_link_options(${target} PRIVATE ${KORVA_SMALL_LINK} ${KORVA_STUB_LINK}
                      ${KORVA_STUB_LTO} ${KORVA_SMALL_FLAGS} "-Wl,-T,${KORVA_STUB_SCRIPT}")
  # A change of the layout or of the header step links again (and so runs
  # the step after the link).
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KORVA_STUB_SCRIPT}"
               "${CMAKE_SOURCE_DIR}/tools/peheaders.py")
  # msvcrt named here, not only among the compiler's default libraries at
  # the end: the calls the link-time optimiser makes (memcpy, memset) must
  # find it in the link's first pass, or this ld crashes.
  target_link_libraries(${target} PRIVATE korvasfx_code${digits} sfxparse sfxcore sfxtext
                        shell32 advapi32 user32 gdi32 kernel32 msvcrt)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KORVA_PYTHON} "${CMAKE_SOURCE_DIR}/tools/peheaders.py" "$<TARGET_FILE:${target}>"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${folder}/${target}.bin")
endfunction()

# A language build: build/sfx/korvasfx<indicator>.bin, which stubpack packs,
# and its text file build/lang/SFX<indicator>.TXT.
function(korva_stub indicator codepage version langid)
  korva_stub_build(${indicator} ${indicator} ${codepage} ${version} "${KORVA_SFX_DIR}"
                   --text-file "${KORVA_LANG_TEXT_DIR}/SFX${indicator}.TXT" ${version} ${langid})
endfunction()

foreach(entry ${KORVA_LANGUAGES})
  string(REPLACE " " ";" fields "${entry}")
  korva_stub(${fields})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/test_builds.cmake)
