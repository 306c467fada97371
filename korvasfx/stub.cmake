# One stub executable per language: the shared sources, the language's
# generated message table and dialog texts, and its version setting.
include(${CMAKE_SOURCE_DIR}/lang/languages.cmake)
find_program(KORVA_PYTHON NAMES python3 REQUIRED)

# Every module file of the stub: sfxmain, Sfxmessages, Sfxdialogs*, and the
# Sfxprocs* files except the ones in the shared core and text libraries.
file(GLOB KORVA_STUB_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     sfxmain.cpp Sfxmessages.cpp Sfxdialogs*.cpp Sfxprocs*.cpp)
list(REMOVE_ITEM KORVA_STUB_SOURCES Sfxprocs_text.cpp Sfxprocs_crypt.cpp)

# A stub named korvasfx<name>, with the texts of lang/<language>, built as
# the given version and copied to <folder>/korvasfx<name>.bin.
function(korva_stub_build name language codepage version folder)
  set(target korvasfx${name})
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/lang/${name}")
  add_custom_command(
    OUTPUT "${gen}/lang_messages.inc" "${gen}/lang_dialogs.h"
    COMMAND ${KORVA_PYTHON} "${CMAKE_SOURCE_DIR}/tools/langgen.py"
            "${CMAKE_SOURCE_DIR}/lang/${language}" ${codepage} "${gen}"
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/langgen.py"
            "${CMAKE_SOURCE_DIR}/lang/${language}/messages.txt"
            "${CMAKE_SOURCE_DIR}/lang/${language}/dialogs.txt"
    COMMENT "Language data ${language} for ${target}")
  add_executable(${target} WIN32 ${KORVA_STUB_SOURCES} res/korvasfx.rc
                 "${gen}/lang_messages.inc" "${gen}/lang_dialogs.h")
  target_include_directories(${target} PRIVATE "${gen}" "${CMAKE_CURRENT_SOURCE_DIR}/res")
  if(version STREQUAL "3.2.0.1")
    target_compile_definitions(${target} PRIVATE SFX_VERSION_3201=1)
  endif()
  target_compile_options(${target} PRIVATE ${KORVA_SMALL_FLAGS} -Wall -Wextra)
  target_link_options(${target} PRIVATE ${KORVA_SMALL_LINK} ${KORVA_STUB_LINK})
  target_link_libraries(${target} PRIVATE sfxcore sfxtext comctl32 shell32 advapi32 user32
                        gdi32 kernel32)
  # The resource compiler sees the same version setting as the code.
  set_property(SOURCE res/korvasfx.rc APPEND PROPERTY OBJECT_DEPENDS
               "${gen}/lang_dialogs.h" "${CMAKE_CURRENT_SOURCE_DIR}/res/korvasfx.manifest"
               "${CMAKE_CURRENT_SOURCE_DIR}/res/korvasfx.ico")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${folder}/${target}.bin")
endfunction()

# A language build: build/sfx/korvasfx<indicator>.bin, which stubpack packs.
function(korva_stub indicator codepage version)
  korva_stub_build(${indicator} ${indicator} ${codepage} ${version} "${KORVA_SFX_DIR}")
endfunction()

foreach(entry ${KORVA_LANGUAGES})
  string(REPLACE " " ";" fields "${entry}")
  korva_stub(${fields})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/test_builds.cmake)
