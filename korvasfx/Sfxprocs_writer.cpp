// The writer thread: the CRC-32, the writes, the time stamps and the closing
// of output files run here, while the dialog's thread decodes the next
// block (or opens the next file). The decoder hands over blocks of its
// window (or of the stored copy) without copying them, at most WRITE_DEPTH
// at a time: the window has WINDOW_RUN blocks, and the one being filled and
// the one after it (the fast loop may write a little past a block's end)
// must not be in flight.
//
// The dialog's thread still reports every entry's outcome in order and shows
// everything: a write failure is known before the entry is judged (the
// entry's writes are waited for at its end), a failed close before anything
// is shown for a later entry (SettleClose, from ShowHeldProgress).
#include "sfx.h"

enum { WRITE_DEPTH = 2 };

// data null: the end of the file, its time stamp and its close.
struct WriteJob {
    const uint8_t *data;
    uint32_t count;
    HANDLE file;
    uint16_t date, time;
};

static struct {
    HANDLE queued, room;          // room: jobs that may still be queued
    WriteJob jobs[WRITE_DEPTH];
    uint32_t head, tail;          // head: the dialog's thread's; tail: the writer's
    volatile bool failed;         // set by the writer, cleared by WaitForWrites
    volatile bool closeFailed;    // set by the writer
    bool closing;                 // a close queued and not yet settled
    int item;                     // 1 + the list item to deselect once closed
    char *closingPath;
} Writer;

static void RunJob(const WriteJob *job) {
    if (!job->data) {
        SetEntryTime(job->file, job->date, job->time);
        if (!CloseHandle(job->file)) Writer.closeFailed = true;
        return;
    }
    // After a failure or a confirmed cancel the blocks still queued are dropped.
    if (Writer.failed || Sfx.CancelRequested) return;
    UpdateCrcBuffer(job->data, (int32_t)job->count, &Entry.RunningCrc);
    DWORD written = 0;
    if (!WriteFile(job->file, job->data, job->count, &written, nullptr) || written != job->count)
        Writer.failed = true;
}

static DWORD WINAPI WriterMain(void *) {
    for (;;) {
        WaitForSingleObject(Writer.queued, INFINITE);
        RunJob(&Writer.jobs[Writer.tail++ % WRITE_DEPTH]);
        ReleaseSemaphore(Writer.room, 1, nullptr);
    }
}

// The writer's failure joins WriteFault here (the core calls this at the
// end of every entry's data, before its window is freed).
void WaitForWrites() {
    for (int i = 0; i < WRITE_DEPTH; ++i) WaitForSingleObject(Writer.room, INFINITE);
    ReleaseSemaphore(Writer.room, WRITE_DEPTH, nullptr);
    if (Writer.failed) Sfx.WriteFault = WRITE_FAILED;
    Writer.failed = false;
}

// The thread is made at the first job. Before that there is nothing to
// wait for, and the waits on the null handle return at once.
static void Queue(const WriteJob &job) {
    if (!Writer.room) {
        CoreOutputDone = WaitForWrites;
        Writer.room = CreateSemaphoreW(nullptr, WRITE_DEPTH, WRITE_DEPTH, nullptr);
        Writer.queued = CreateSemaphoreW(nullptr, 0, WRITE_DEPTH, nullptr);
        if (!Writer.room || !Writer.queued || !CreateThread(nullptr, 0, WriterMain, nullptr, 0, nullptr))
            ExitOutOfMemory();
    }
    WaitForSingleObject(Writer.room, INFINITE);
    Writer.jobs[Writer.head++ % WRITE_DEPTH] = job;
    ReleaseSemaphore(Writer.queued, 1, nullptr);
}

// ---- The contacts of the decoder core with the output ----------------------
//
// A write that fails or falls short, and output beyond the entry's stated
// size, are recorded (the writer's failure joins WriteFault at the entry's
// end). From then on, and after a confirmed cancel, nothing more is written
// and the entry's input ends, so the decoder stops within the input it holds.

bool OutputStopped() { return Sfx.WriteFault != WRITE_OK || Writer.failed || Sfx.CancelRequested; }

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count) {
    if (OutputStopped()) return 0;
    if (count > Sfx.OutputRoom) {
        Sfx.WriteFault = WRITE_TOO_LONG;
        count = (uint32_t)Sfx.OutputRoom;
    }
    Sfx.OutputRoom -= count;
    if (count > 0) Queue({buffer, count, Sfx.OutputHandle, 0, 0});
    // Once a block of a file with more to come, the dialog's messages: Cancel
    // and the close box act within a block. A file's last block leaves them
    // to the loop, between files, as for a small file.
    if (Sfx.OutputRoom > 0) ExtractionCancelled();
    return count;
}

void CloseOutputLater(const char *path, uint16_t date, uint16_t time) {
    SettleClose();
    Writer.closeFailed = false;
    ReplaceText(&Writer.closingPath, NewText(path));
    Writer.closing = true;
    Queue({nullptr, 0, Sfx.OutputHandle, date, time});
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
}

void DeselectWhenClosed(HWND dialog, int item) {
    if (Writer.closing)
        Writer.item = item + 1;
    else if (!Writer.closeFailed)
        DeselectItem(dialog, item);
}

// After a confirmed cancel nothing is shown: the dialog is closing.
void SettleClose() {
    if (!Writer.closing) return;
    Writer.closing = false;
    WaitForWrites();
    int item = Writer.item;
    Writer.item = 0;
    if (Sfx.CancelRequested) return;
    if (Writer.closeFailed)
        ShowErrorMessage(Sfx.MainWindow, MSG_CANNOT_CLOSE, Writer.closingPath);
    else if (item)
        DeselectItem(Sfx.MainWindow, item - 1);
}

void DiscardCutOutput() {
    WaitForWrites();
    if (Sfx.OutputHandle == INVALID_HANDLE_VALUE || !Sfx.OutputPath) return;
    CloseHandle(Sfx.OutputHandle);
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    RemoveFile(Sfx.OutputPath);
}
