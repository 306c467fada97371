// The output side of one entry: the inflater's window, which is output
// buffer and back-reference history at once, written out 32 KB at a time
// and folded into the entry's CRC; and the copy of a stored entry.
#include "Sfxinflate.h"

#include <stdlib.h>

uint8_t *Window;
uint32_t WindowPos;
uint32_t HistoryBytes;
static uint8_t *WindowBlock;

// Format notes: one heap block of 32 KB history, the room for WINDOW_RUN
// windows and the slack behind it, made by the first entry and kept for
// the run: a block this large is no heap block under wine but memory of its
// own, and making and giving it back for every entry cost several system
// calls and fresh pages an entry (measured: tests/bench/README.md). The
// block is not cleared: DistanceHasHistory keeps every back-reference
// inside the bytes this entry produced. Called once an entry: compiled for
// size (cold).
__attribute__((cold)) bool TakeWindow()
{
    if (WindowBlock == nullptr)
        WindowBlock = (uint8_t *)malloc(WINDOW_BUFFER_SIZE);
    Window = WindowBlock != nullptr ? WindowBlock + WINDOW_SIZE : nullptr;
    WindowPos = HistoryBytes = 0;
    return WindowBlock != nullptr;
}

void (*CoreOutputDone)();

// Waits for the entry's writes (the next entry reuses the block).
__attribute__((cold)) void ReleaseWindow()
{
    if (CoreOutputDone)
        CoreOutputDone();
    Window = nullptr;
}

// The CRC covers the bytes handed to the write, whatever it reports.
void FlushWindow(uint32_t count)
{
    CoreWriteOutput(Window, count);
    if (!CoreOutputDone)
        UpdateCrcBuffer(Window, (int32_t)count, &Entry.RunningCrc);
}

void WindowFull()
{
    FlushWindow(WINDOW_SIZE);
    uint32_t over = WindowPos - WINDOW_SIZE;
    if (Window + 2 * WINDOW_SIZE + WINDOW_SLACK <= WindowBlock + WINDOW_BUFFER_SIZE) {
        Window += WINDOW_SIZE;  // the window just written is the history
    } else {
        memmove(WindowBlock, Window, WINDOW_SIZE + over);
        Window = WindowBlock + WINDOW_SIZE;
    }
    WindowPos = over;
    HistoryBytes = WINDOW_SIZE;
}

// In chunks that stop at the end of the window, which is written out when
// full. The source lies distance bytes behind the destination, in the window
// or in the history before it, so it never wraps.
void CopyMatch(uint32_t length, uint32_t distance)
{
    while (length > 0) {
        uint32_t chunk = Smaller(length, WINDOW_SIZE - WindowPos);
        uint8_t *to = Window + WindowPos;
        const uint8_t *from = to - distance;
        if (distance >= chunk) {
            memcpy(to, from, chunk);
        } else {
            // Overlapping: a distance below the length repeats the last bytes.
            for (uint32_t i = 0; i < chunk; i++)
                to[i] = from[i];
        }
        WindowPos += chunk;
        length -= chunk;
        if (WindowPos == WINDOW_SIZE)
            WindowFull();
    }
}

static_assert(INPUT_CHUNK <= WINDOW_SIZE, "a stored read fits one block of the window");

// Read into the window's WINDOW_RUN blocks in turn, so that a host writing
// on another thread may still hold the last ones (CoreOutputDone).
void CopyStored()
{
    if (!TakeWindow())
        return;
    uint32_t block = 0;
    while (Entry.DataRemaining > 0) {
        uint8_t *buffer = Window + block * WINDOW_SIZE;
        block = (block + 1) % WINDOW_RUN;
        uint32_t want = RemainingChunk();
        uint32_t got = Smaller(CoreReadArchive(buffer, want), want);
        Entry.DataRemaining -= got;
        if (got == 0)
            break;
        if (Entry.Flags & 0x0001)
            DecipherBuffer(&Entry.Keys, buffer, got);
        // A short or failed write shows in the CRC: it covers what the
        // system reports written.
        uint32_t written = Smaller(CoreWriteOutput(buffer, got), got);
        if (!CoreOutputDone)
            UpdateCrcBuffer(buffer, (int32_t)written, &Entry.RunningCrc);
    }
    ReleaseWindow();
}
