// swapdisk: defines, redefines or removes a drive letter of the wine session
// through wine's mount manager, the way a disk change reaches a running
// program. Wine reads a drive's volume label (the .windows-label file in the
// drive's folder) once and keeps it for the session; a drive defined anew
// through the mount manager is read again, so the next label query of the
// program under test sees the other disk.
//
// usage: swapdisk LETTER: UNIX-FOLDER [floppy|hd|cdrom|network|ramdisk]
//            (re)defines the drive as that folder, of that kind (floppy)
//        swapdisk LETTER:
//            removes the drive
// Exit code: 0 done, 1 the mount manager refused, 2 bad usage.
#include <windows.h>
#include <winioctl.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// Wine's own extension of the mount manager's interface (device type 'm',
// function 32): one record followed by its strings, which the record finds
// by their offsets from its start. The mount point is a Unix path in the
// system's multi-byte encoding.
const DWORD kDefineUnixDrive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

#pragma pack(push, 8)
struct UnixDrive {
    ULONG size;
    ULONG type;  // a DRIVE_* value; DRIVE_NO_ROOT_DIR removes the letter
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
#pragma pack(pop)

struct Kind {
    const wchar_t *name;
    ULONG type;
};
const Kind kKinds[] = {{L"floppy", DRIVE_REMOVABLE}, {L"hd", DRIVE_FIXED},   {L"cdrom", DRIVE_CDROM},
                       {L"network", DRIVE_REMOTE},   {L"ramdisk", DRIVE_RAMDISK}};

int Usage() {
    fputs("usage: swapdisk LETTER: UNIX-FOLDER [floppy|hd|cdrom|network|ramdisk]\n"
          "       swapdisk LETTER:\n",
          stderr);
    return 2;
}

bool ParseKind(const wchar_t *name, ULONG *type) {
    for (const Kind &kind : kKinds) {
        if (wcscmp(kind.name, name) == 0) {
            *type = kind.type;
            return true;
        }
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2 || argc > 4 || wcslen(argv[1]) != 2 || argv[1][1] != L':') return Usage();
    WCHAR letter = (WCHAR)towlower(argv[1][0]);
    if (letter < L'a' || letter > L'z') return Usage();
    ULONG type = DRIVE_NO_ROOT_DIR;
    if (argc >= 3) {
        type = DRIVE_REMOVABLE;
        if (argc == 4 && !ParseKind(argv[3], &type)) return Usage();
    }

    // The record, then the mount point with its terminating zero.
    static unsigned char buffer[sizeof(UnixDrive) + 4096];
    UnixDrive *drive = (UnixDrive *)buffer;
    DWORD size = sizeof(UnixDrive);
    drive->type = type;
    drive->letter = letter;
    if (argc >= 3) {
        int length = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, (char *)buffer + size,
                                         (int)(sizeof buffer - size), nullptr, nullptr);
        if (length <= 0) return Usage();
        drive->mountPointOffset = (USHORT)size;
        size += (DWORD)length;
    }
    drive->size = size;

    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "swapdisk: cannot open the mount manager (error %lu)\n", GetLastError());
        return 1;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, buffer, size, nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(manager);
    if (!ok) {
        fprintf(stderr, "swapdisk: the mount manager refused (error %lu)\n", error);
        return 1;
    }
    return 0;
}
