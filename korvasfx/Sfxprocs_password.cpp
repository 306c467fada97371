// The password of an encrypted entry: the one entered for an earlier entry is
// tried first, then the user is asked with PASSWD up to three times (for the
// traditional cipher here, for AES entries in Sfxprocs_aes.cpp). Also the
// wiping of the password and the cipher keys, so that neither lingers in
// memory once it is no longer needed.
#include "sfx.h"

#include <string.h>

enum { ENCRYPTION_HEADER_SIZE = 12, MAX_PASSWORD_DIALOGS = 3 };

void EmptyPassword() {
    if (!Sfx.Password) return;
    SecureZeroMemory(Sfx.Password, strlen(Sfx.Password));
}

void ForgetPassword() {
    EmptyPassword();
    ReleaseText(&Sfx.Password);
}

// The keys of the entry being decoded: from them and known plain bytes the
// password's effect on the cipher can be recovered.
void ForgetKeys() {
    SecureZeroMemory(&Entry.Keys, sizeof Entry.Keys);
    ForgetAesKeys();
}

void ForgetSecrets() {
    ForgetPassword();
    ForgetKeys();
}

// Tries a password against the header as read (kept in the second half of
// the work buffer, so every try starts from the same bytes).
static bool TryPassword(void *work, const char *password) {
    uint8_t *header = (uint8_t *)work;
    if (!password) return false;
    memcpy(header, header + ENCRYPTION_HEADER_SIZE, ENCRYPTION_HEADER_SIZE);
    return CheckPassword(&Entry.Keys, header, ENCRYPTION_HEADER_SIZE, Sfx.CurrentEntry.Flags,
                         Sfx.CurrentEntry.Crc, Sfx.CurrentEntry.Time, password);
}

bool AskForPassword(HWND owner, PasswordTest fits, void *context) {
    bool lacking = !fits(context, Sfx.Password);
    for (int asked = 0; lacking && asked < MAX_PASSWORD_DIALOGS; ++asked) {
        ShowHeldProgress();
        INT_PTR answer =
            DialogBoxParamW(Sfx.ModuleHandle, L"PASSWD", owner, PasswordDialogProc, 0);
        if (answer != IDOK) break;
        lacking = !fits(context, Sfx.Password);
        if (lacking) MessageBeep(MB_ICONHAND);
    }
    return lacking;
}

bool ReadEncryptionHeader(HWND owner) {
    uint8_t work[2 * ENCRYPTION_HEADER_SIZE];
    memset(work, 0, sizeof work);
    ReadArchive(work, ENCRYPTION_HEADER_SIZE);
    memcpy(work + ENCRYPTION_HEADER_SIZE, work, ENCRYPTION_HEADER_SIZE);
    bool lacking = AskForPassword(owner, TryPassword, work);
    SecureZeroMemory(work, sizeof work);
    return lacking;
}
