# The language builds of the stub: indicator (the folder lang/<indicator>),
# Windows code page of its texts, version, Windows language id.
# The English build is the older 3.2.0.1; its few differences in behaviour are
# switched by SFX_VERSION_3201 (set for that build only).
set(KORVA_LANGUAGES
  "US 1252 3.2.0.1 0x0409"
  "KO 949 3.2.3.1 0x0412"
  "ES 1252 3.2.3.1 0x0C0A"
  "PL 1250 3.2.3.1 0x0415"
  "IT 1252 3.2.3.1 0x0410"
  "DE 1252 3.2.3.1 0x0407"
  "BR 1252 3.2.3.1 0x0416"
  "NL 1252 3.2.3.1 0x0413"
  "FR 1252 3.2.3.1 0x040C"
  "DK 1252 3.2.3.1 0x0406"
  "CAT 1252 3.2.3.1 0x0403"
  "HU 1250 3.2.3.1 0x040E"
)
