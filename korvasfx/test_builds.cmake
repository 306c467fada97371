# Language-independent test builds of the stub. The English build is of
# version 3.2.0.1; korvasfxTEST3231 is the same English texts built as
# version 3.2.3.1, so the end-to-end tests can check the behaviour of both
# versions. It lands in build/sfxtest/, away from the language builds in
# build/sfx/ that the resource builder packs.
set(KORVA_SFX_TEST_DIR "${KORVA_OUT_DIR}/sfxtest")
file(MAKE_DIRECTORY "${KORVA_SFX_TEST_DIR}")

korva_stub_build(TEST3231 US 1252 3.2.3.1 "${KORVA_SFX_TEST_DIR}")
