/* Version block values of the two stub versions. SFX_VERSION_3201 marks the
   English build of version 3.2.0.1; every other language build is 3.2.3.1. */
#if SFX_VERSION_3201
#define SFX_FILEVERSION 3,2,0,1
#define SFX_FILEVERSION_TEXT "3.2.0.1"
#define SFX_INTERNAL_NAME "korvasfx3201"
#define SFX_VERSION_BLOCK "041304E4"
#define SFX_TRANSLATION 0x0413
#define SFX_COMMENTS "Version without disk spanning option"
#else
#define SFX_FILEVERSION 3,2,3,1
#define SFX_FILEVERSION_TEXT "3.2.3.1"
#define SFX_INTERNAL_NAME "korvasfx3231"
#define SFX_VERSION_BLOCK "040904E4"
#define SFX_TRANSLATION 0x0409
#define SFX_COMMENTS "Version disk spanning option"
#endif
