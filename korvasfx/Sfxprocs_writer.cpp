// The writer thread: while the dialog's thread decodes a large entry, the
// CRC-32 and the writes of its output run here. The decoder's window holds
// OUTPUT_BLOCKS blocks of 32 KB written out in turn; each block written out
// is handed to the writer without copying, and up to WRITE_DEPTH of them
// may wait there, which the window's rule for the blocks it reuses allows
// (sfxcore.h, CoreOutputDone).
//
// The two threads hand over through two counters. A thread that must wait
// for the other spins on the processor for a while (the other is mostly a
// block's decoding or write away), then sleeps on its own event until the
// other thread, seeing it asleep, sets it. Under wine each sleep and each
// wake is a call into the wine server, so the spin keeps them to the longer
// waits; the sleep, where the thread once gave up the processor in
// Sleep(0) yields, leaves a busy machine's processors to the threads that
// work, and the sleeper runs again as soon as it is woken (yields behind
// other programs' threads made a large entry five times slower on two
// shared cores). A sleeping writer is woken once two blocks wait for it (or
// the entry's writes are waited for), a sleeping dialog's thread once two
// places are free (or every block is written), so that a wake buys two
// blocks' work. An entry below THREAD_MIN bytes is written at once on the
// dialog's thread; time stamps and closes stay there too (measured:
// tests/bench/README.md).
//
// One thread serves the whole run, started with the first large entry or,
// when the file list is shown, at once to make the shell's icon lists
// first (wine takes 40-70 ms for them; the list's names are drawn
// meanwhile), and asleep between entries: under wine every thread costs
// about 1 MB of private bytes whatever its stack (the unix side's stack is
// touched nearly to its end), and an ended thread's memory is given back
// only once a later one ends, so a thread an entry held two of them at
// times.
#include "sfx.h"

enum { WRITE_DEPTH = 4, THREAD_MIN = 1 << 20, PUMP_BLOCKS = 64, WRITER_STACK = 64 << 10, SPINS = 4096 };
static_assert(WRITE_DEPTH <= OUTPUT_BLOCKS - 2, "the window keeps the blocks in flight");

// A thread that waits for the other.
struct Sleeper {
    HANDLE wake;           // an auto-reset event
    volatile LONG asleep;  // set by the waiting thread, cleared by the other as it sets wake
};

static struct WriterState {
    struct {
        const uint8_t *data;
        uint32_t count;
    } jobs[WRITE_DEPTH];
    volatile ULONG queued, done; // blocks handed over; written (the writer's)
    Sleeper writer, dialog;      // the writer waiting for a block; the dialog's thread for room or the writes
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

// One step of a wait, taken while what the thread waits for is not there:
// SPINS pauses on the processor (about 30 ns each on the machine measured:
// 0.13 ms, a few blocks' decoding), then in turn a word that it sleeps and,
// once the caller has looked again, the sleep (a wake that comes early only
// costs one more look).
__attribute__((noinline)) static uint32_t Pause(Sleeper *s, uint32_t waits) {
    if (waits < SPINS)
        __builtin_ia32_pause();
    else if (waits % 2 == SPINS % 2)
        InterlockedExchange(&s->asleep, 1);  // a full barrier: the look after it is fresh
    else
        WaitForSingleObject(s->wake, INFINITE);
    __asm__ __volatile__("" ::: "memory");  // the other thread's writes are read afresh
    return waits + 1;
}

// After the count the other thread waits on has moved (an interlocked
// step, a full barrier): either it sees the new count or this sees it
// asleep.
static void Wake(Sleeper *s) {
    if (!s->asleep) return;
    s->asleep = 0;
    SetEvent(s->wake);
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
        waits = SPINS;  // no entry is being written yet: straight to sleep
    }
    for (;; waits = Pause(&w->writer, waits)) {
        while (w->done != w->queued) {
            __asm__ __volatile__("" ::: "memory");
            const auto &job = w->jobs[w->done % WRITE_DEPTH];
            // After a failure the blocks waiting are dropped.
            if (!w->failed) WriteBlock(job.data, job.count);
            InterlockedIncrement((volatile LONG *)&w->done);
            if (w->queued - w->done <= WRITE_DEPTH / 2) Wake(&w->dialog);
            waits = 0;
        }
    }
}

// &Writer, through a register the compiler cannot see into: the fields
// reached from it then take no relocation each.
static WriterState *Record() {
    WriterState *w = &Writer;
    __asm__("" : "+r"(w));
    return w;
}

static void Queue(WriterState *w, const uint8_t *data, uint32_t count) {
    for (uint32_t waits = 0; w->queued - w->done == WRITE_DEPTH;) waits = Pause(&w->dialog, waits);
    auto &job = w->jobs[w->queued % WRITE_DEPTH];
    job.data = data;
    job.count = count;
    InterlockedIncrement((volatile LONG *)&w->queued);
    if (w->queued - w->done >= WRITE_DEPTH / 2) Wake(&w->writer);
}

// The failure flag is set before the count of blocks done, so it is seen
// once they are all done.
void WaitForWrites() {
    WriterState *w = Record();
    // The writer may sleep with a block waiting (woken with none, after
    // every small entry, it would cost a call into the wine server a file).
    for (uint32_t waits = 0; w->done != w->queued;) {
        Wake(&w->writer);
        waits = Pause(&w->dialog, waits);
    }
    w->active = false;
    if (w->failed) Sfx.WriteFault = WRITE_FAILED;
    w->failed = false;
}

bool StartWriter(bool images) {
    WriterState *w = Record();
    if (!w->started) {
        w->images = images;
        // Without an event (none could be made) a wait never sleeps: the
        // wait on it fails at once.
        for (Sleeper *s = &w->writer; s <= &w->dialog; s++) s->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE thread =
            CreateThread(nullptr, WRITER_STACK, WriterMain, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        w->started = thread != nullptr;
        CloseHandle(thread);  // refused for none
    }
    return w->started;
}

// Without the thread the entry is written at once.
void StartOutput() {
    CoreOutputDone = WaitForWrites;
    if (Sfx.OutputRoom >= THREAD_MIN) Record()->active = StartWriter(false);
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
    WriterState *w = Record();
    if (!w->active) {
        WriteBlock(buffer, count);
        return count;
    }
    Queue(w, buffer, count);
    // The dialog's messages once 2 MB (a few milliseconds; a look for
    // messages is a call into the wine server): Cancel and the close box
    // act within them.
    if (w->queued % PUMP_BLOCKS == 0) ExtractionCancelled();
    return count;
}

void DiscardCutOutput() {
    WaitForWrites();
    if (Sfx.OutputHandle == INVALID_HANDLE_VALUE) return;  // else OutputPath is its path
    CloseHandle(Sfx.OutputHandle);
    Sfx.OutputHandle = INVALID_HANDLE_VALUE;
    RemoveFile(Sfx.OutputPath);
}
