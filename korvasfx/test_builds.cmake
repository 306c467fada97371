# Language-independent test builds of the stub. The English build is of
# version 3.2.0.1; korvasfxTEST3231 is the same English texts built as
# version 3.2.3.1, so the end-to-end tests can check the behaviour of both
# versions. It lands in build/sfxtest/, away from the language builds in
# build/sfx/ that the resource builder packs.
set(KORVA_SFX_TEST_DIR "${KORVA_OUT_DIR}/sfxtest")
file(MAKE_DIRECTORY "${KORVA_SFX_TEST_DIR}")

function(korva_test_stub name language codepage version)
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
  target_link_options(${target} PRIVATE ${KORVA_SMALL_LINK})
  target_link_libraries(${target} PRIVATE sfxcore sfxtext comctl32 shell32 advapi32 user32
                        gdi32 kernel32)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>"
            "${KORVA_SFX_TEST_DIR}/${target}.bin")
endfunction()

korva_test_stub(TEST3231 US 1252 3.2.3.1)
