// The writer thread: while the dialog's thread decodes a large entry, the
// CRC-32 and the writes of its output run here. The decoder's window holds
// OUTPUT_BLOCKS blocks of 32 KB written out in turn; each block written out
// is handed to the writer without copying, and up to WRITE_DEPTH of them
// may wait there, which the window's rule for the blocks it reuses allows
// (sfxcore.h, CoreOutputDone).
//
// The two threads hand over through two counters, waiting by giving up the
// processor (Sleep(0)) and after a while in short sleeps (Pause): under
// wine a semaphore or an event is a call into the wine server and a thread
// switch each time, which cost more than the writes they overlapped. An
// entry below THREAD_MIN bytes is written at once on the dialog's thread;
// time stamps and closes stay there too (measured: tests/bench/README.md).
//
// One thread serves the whole run, started with the first large entry or,
// when the file list is shown, at once to make the shell's icon lists
// first (wine takes 40-70 ms for them; the list's names are drawn
// meanwhile), and idle between entries: under wine every thread costs
// about 1 MB of private bytes whatever its stack (the unix side's stack is touched nearly to its
// end), and an ended thread's memory is given back only once a later one
// ends, so a thread an entry held two of them at times.
#include "sfx.h"

enum { WRITE_DEPTH = 4, THREAD_MIN = 1 << 20, PUMP_BLOCKS = 64, WRITER_STACK = 64 << 10 };
static_assert(WRITE_DEPTH <= OUTPUT_BLOCKS - 2, "the window keeps the blocks in flight");

static struct WriterState {
    struct {
        const uint8_t *data;
        uint32_t count;
    } jobs[WRITE_DEPTH];
    volatile ULONG queued, done; // blocks handed over; written (the writer's)
    bool started;                // the thread runs (the dialog's)
    bool images;                 // it makes the shell's icon lists first (the dialog's)
    bool active;                 // this entry's blocks go to it (the dialog's)
    volatile bool failed;        // set by either thread, cleared by WaitForWrites
} Writer;

static void WriteBlock(const uint8_t *data, uint32_t count) {
    UpdateCrcBuffer(data, (int32_t)count, &Entry.RunningCrc);
    DWORD written;  // zero when the write fails
    WriteFile(Sfx.OutputHandle, data, count, &written, nullptr);
    Writer.failed |= written != count;
}

// Gives up the processor the first 4096 times (a few milliseconds: a
// sleep of the writer would stall the decoder behind it), then sleeps a
// millisecond longer every 4096 times (a writer idle between large entries
// or behind a prompt wakes rarely).
__attribute__((noinline)) static uint32_t Pause(uint32_t waits) {
    Sleep(waits / 4096);
    __asm__ __volatile__("" ::: "memory");  // the other thread's writes are read afresh
    return waits + 1;
}

// w is &Writer (fields reached from it take no relocation). The thread
// ends with the process. The dialog's thread asking the shell for its lists
// meanwhile waits in the shell until they are made; once they are, the
// writer waits sleeping (no entry is being written yet).
static DWORD WINAPI WriterMain(void *state) {
    WriterState *w = (WriterState *)state;
    uint32_t waits = 0;
    if (w->images) {
        ShellImages(false);
        waits = 4096;
    }
    for (;; waits = Pause(waits)) {
        while (w->done != w->queued) {
            __asm__ __volatile__("" ::: "memory");
            const auto &job = w->jobs[w->done % WRITE_DEPTH];
            // After a failure the blocks waiting are dropped.
            if (!w->failed) WriteBlock(job.data, job.count);
            InterlockedIncrement((volatile LONG *)&w->done);
            waits = 0;
        }
    }
}

static void Queue(const uint8_t *data, uint32_t count) {
    for (uint32_t waits = 0; Writer.queued - Writer.done == WRITE_DEPTH;) waits = Pause(waits);
    auto &job = Writer.jobs[Writer.queued % WRITE_DEPTH];
    job.data = data;
    job.count = count;
    InterlockedIncrement((volatile LONG *)&Writer.queued);
}

// The failure flag is set before the count of blocks done, so it is seen
// once they are all done.
void WaitForWrites() {
    for (uint32_t waits = 0; Writer.done != Writer.queued;) waits = Pause(waits);
    Writer.active = false;
    if (Writer.failed) Sfx.WriteFault = WRITE_FAILED;
    Writer.failed = false;
}

bool StartWriter(bool images) {
    if (!Writer.started) {
        Writer.images = images;
        HANDLE thread =
            CreateThread(nullptr, WRITER_STACK, WriterMain, &Writer, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        Writer.started = thread != nullptr;
        CloseHandle(thread);  // refused for none
    }
    return Writer.started;
}

// Without the thread the entry is written at once.
void StartOutput() {
    CoreOutputDone = WaitForWrites;
    if (Sfx.OutputRoom >= THREAD_MIN) Writer.active = StartWriter(false);
}

// ---- The contacts of the decoder core with the output ----------------------
//
// A write that fails or falls short, and output beyond the entry's stated
// size, are recorded (the writer's failure joins WriteFault when the
// entry's writes are waited for). From then on, and after a confirmed
// cancel, nothing more is written and the entry's input ends, so the
// decoder stops within the input it holds.

bool OutputStopped() { return Sfx.WriteFault != WRITE_OK || Writer.failed || Sfx.CancelRequested; }

uint32_t CoreWriteOutput(const uint8_t *buffer, uint32_t count) {
    if (OutputStopped()) return 0;
    if (count > Sfx.OutputRoom) {
        Sfx.WriteFault = WRITE_TOO_LONG;
        count = (uint32_t)Sfx.OutputRoom;
    }
    Sfx.OutputRoom -= count;
    if (!Writer.active) {
        WriteBlock(buffer, count);
        return count;
    }
    Queue(buffer, count);
    // The dialog's messages once 2 MB (a few milliseconds; a look for
    // messages is a call into the wine server): Cancel and the close box
    // act within them.
    if (Writer.queued % PUMP_BLOCKS == 0) ExtractionCancelled();
    return count;
}

void DiscardCutOutput() {
    WaitForWrites();
    if (Sfx.OutputHandle == INVALID_HANDLE_VALUE) return;  // else OutputPath is its path
    CloseHandle(Sfx.OutputHandle);
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    RemoveFile(Sfx.OutputPath);
}
