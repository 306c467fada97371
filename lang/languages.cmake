# The language builds of the stub: indicator, code page of its texts, version.
# The English build is the older 3.2.0.1; its few differences in behaviour are
# switched by SFX_VERSION_3201 (set for that build only).
set(KORVA_LANGUAGES
  "US 1252 3.2.0.1"
)
