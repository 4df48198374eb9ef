/*
 * Provides the shared part of the wave driver: error texts, a growable ring of messages, an
 * intrusive FIFO of caller headers, a PCM format check, helpers for derived streams, and the
 * driver's handle table. Each public driver call finds its stream under FStreamsLock and then
 * calls the stream outside that lock; the shared_ptr it holds keeps the stream alive even if a
 * concurrent Close removes it from the map. Open checks the format, lets the derived driver create
 * the stream, assigns a handle and only then calls Opened, so the open message already carries the
 * handle.
 */
#include "platform/WaveDriver.h"

std::string WaveErrorText(int result) {
    switch (result) {
    case MMSYSERR_NOERROR: return "The operation completed successfully.";
    case MMSYSERR_ERROR: return "An unspecified sound error occurred.";
    case MMSYSERR_BADDEVICEID: return "The sound device number is out of range or the device is gone.";
    case MMSYSERR_NOTENABLED: return "The sound driver failed to start.";
    case MMSYSERR_ALLOCATED: return "The sound device is already in use by another program.";
    case MMSYSERR_INVALHANDLE: return "The sound device handle is not valid (the device was closed).";
    case MMSYSERR_NODRIVER: return "No sound server or sound device is present.";
    case MMSYSERR_NOMEM: return "Not enough memory for the sound device.";
    case MMSYSERR_NOTSUPPORTED: return "The sound device does not support this operation.";
    case MMSYSERR_BADERRNUM: return "The sound error number is not known.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was passed to the sound device.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was passed to the sound device.";
    case MMSYSERR_HANDLEBUSY: return "The sound device handle is in use by another thread.";
    case MMSYSERR_TIMEOUT: return "The sound server did not answer in time.";
    case WAVERR_BADFORMAT: return "The sound format is not supported.";
    case WAVERR_STILLPLAYING: return "The sound device still has queued buffers.";
    case WAVERR_UNPREPARED: return "The sound buffer was not prepared.";
    case WAVERR_SYNC: return "The sound device is synchronous.";
    // An unknown number yields an empty string rather than a generic text.
    default: return {};
    }
}

// --- TWaveMessageQueue ---------------------------------------------------------------

TWaveMessageQueue::TWaveMessageQueue(size_t capacity) : FRing(capacity < 4 ? 4 : capacity) {}

// The caller holds FLock. When the ring is full it is copied in FIFO order into one twice the
// size: size 4, head 2 and count 4 give bigger[0..3] = ring[2], ring[3], ring[0], ring[1], head
// becomes 0 and the new message lands at index 4.
void TWaveMessageQueue::PushLocked(const TWaveMessage& msg) {
    if (FCount == FRing.size()) {
        // Only when the reader has fallen far behind: grow, keeping the order.
        std::vector<TWaveMessage> bigger(FRing.size() * 2);
        for (size_t i = 0; i < FCount; ++i) bigger[i] = FRing[(FHead + i) % FRing.size()];
        FRing.swap(bigger);
        FHead = 0;
    }
    FRing[(FHead + FCount) % FRing.size()] = msg;
    ++FCount;
}

void TWaveMessageQueue::Post(const TWaveMessage& msg) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        PushLocked(msg);
    }
    // Notifying after the lock is released spares the woken reader from blocking at once on the
    // mutex.
    FChanged.notify_one();
}

// WM_QUIT travels through the same FIFO, so every message posted before it is still delivered
// first.
void TWaveMessageQueue::PostQuit() {
    TWaveMessage quit;
    quit.Msg = WM_QUIT;
    Post(quit);
}

bool TWaveMessageQueue::Get(TWaveMessage& msg) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FCount > 0; });
    msg = FRing[FHead];
    FHead = (FHead + 1) % FRing.size();
    --FCount;
    return msg.Msg != WM_QUIT;
}

// Unlike the untimed Get, this one returns true for WM_QUIT as well; the caller has to check Msg.
bool TWaveMessageQueue::Get(TWaveMessage& msg, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FChanged.wait_for(lock, timeout, [this] { return FCount > 0; })) return false;
    msg = FRing[FHead];
    FHead = (FHead + 1) % FRing.size();
    --FCount;
    return true;
}

size_t TWaveMessageQueue::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

// --- TWaveHeaderQueue ----------------------------------------------------------------

void TWaveHeaderQueue::Push(TWaveHeader* header) {
    // Next is cleared so the new tail never carries a stale link from an earlier queue.
    header->Next = nullptr;
    if (FTail) FTail->Next = header;
    else FHead = header;
    FTail = header;
    ++FCount;
}

TWaveHeader* TWaveHeaderQueue::Pop() {
    TWaveHeader* header = FHead;
    if (!header) return nullptr;
    FHead = header->Next;
    // Resetting the tail when the queue empties makes the next Push set the head again.
    if (!FHead) FTail = nullptr;
    header->Next = nullptr;
    --FCount;
    return header;
}

// --- formats -------------------------------------------------------------------------

int CheckWaveFormat(const TWaveFormatEx& f) {
    if (f.FormatTag != WAVE_FORMAT_PCM) return WAVERR_BADFORMAT;
    if (f.Channels < 1 || f.Channels > 8) return WAVERR_BADFORMAT;
    if (f.BitsPerSample != 8 && f.BitsPerSample != 16) return WAVERR_BADFORMAT;
    if (f.SamplesPerSec < 1000 || f.SamplesPerSec > 384000) return WAVERR_BADFORMAT;
    // For example, 2 channels of 16 bits need BlockAlign 4, and at 44100 Hz AvgBytesPerSec must
    // then be 176400.
    if (f.BlockAlign != f.Channels * f.BitsPerSample / 8) return WAVERR_BADFORMAT;
    if (f.AvgBytesPerSec != uint32_t(f.BlockAlign) * f.SamplesPerSec) return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// --- TWaveStream ---------------------------------------------------------------------

TWaveStream::TWaveStream(TWaveKind kind, const TWaveFormatEx& format, TWaveMessageQueue& queue,
                         uintptr_t instance)
    : FKind(kind), FFormat(format), FQueue(queue), FInstance(instance) {}

// Preparing an already prepared header succeeds again; only a queued header is refused.
int TWaveStream::DoPrepare(TWaveHeader& header) {
    if (!header.Data || header.BufferLength == 0) return MMSYSERR_INVALPARAM;
    if (header.Flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.Flags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Unpreparing a header that was never prepared also succeeds.
int TWaveStream::DoUnprepare(TWaveHeader& header) {
    if (header.Flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header.Flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

int TWaveStream::CheckQueueable(const TWaveHeader& header) {
    if (!header.Data || header.BufferLength == 0) return MMSYSERR_INVALPARAM;
    if (!(header.Flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header.Flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

void TWaveStream::Post(uint32_t msg, TWaveHeader* header) {
    TWaveMessage m;
    m.Msg = msg;
    m.Handle = FHandle;
    m.Instance = FInstance;
    m.Header = header;
    FQueue.Post(m);
}

// Reserved is the driver's position in the buffer, so it is reset to let the header be queued
// again from its start.
void TWaveStream::Complete(TWaveHeader* header) {
    header->Flags = (header->Flags & ~WHDR_INQUEUE) | WHDR_DONE;
    header->Reserved = 0;
    Post(FKind == TWaveKind::In ? MM_WIM_DATA : MM_WOM_DONE, header);
}

// --- TWaveDriver ---------------------------------------------------------------------

int TWaveDriver::Open(TWaveKind kind, int deviceID, const TWaveFormatEx& format,
                      TWaveMessageQueue& queue, uintptr_t instance, TWaveHandle& handle) {
    // The handle is cleared first, so every failure leaves the caller holding 0, which means no
    // handle.
    handle = 0;
    if (int r = CheckWaveFormat(format)) return r;
    std::shared_ptr<TWaveStream> stream;
    if (int r = OpenStream(kind, deviceID, format, queue, instance, stream)) return r;
    // A driver that reports success but creates no stream is still treated as a failure.
    if (!stream) return MMSYSERR_ERROR;
    {
        std::lock_guard<std::mutex> lock(FStreamsLock);
        // Handles start at 1 and only grow, so 0 is never given out and a closed handle is never
        // reused.
        stream->FHandle = FNextHandle++;
        FStreams.emplace(stream->FHandle, stream);
    }
    handle = stream->FHandle;
    stream->Opened();
    return MMSYSERR_NOERROR;
}

std::shared_ptr<TWaveStream> TWaveDriver::FindStream(TWaveHandle handle) const {
    std::lock_guard<std::mutex> lock(FStreamsLock);
    auto it = FStreams.find(handle);
    return it == FStreams.end() ? nullptr : it->second;
}

// After this, calls on the taken handles fail with MMSYSERR_INVALHANDLE because the map is empty.
std::vector<std::shared_ptr<TWaveStream>> TWaveDriver::TakeAllStreams() {
    std::lock_guard<std::mutex> lock(FStreamsLock);
    std::vector<std::shared_ptr<TWaveStream>> all;
    for (auto& [h, s] : FStreams) all.push_back(std::move(s));
    FStreams.clear();
    return all;
}

size_t TWaveDriver::OpenStreamCount() const {
    std::lock_guard<std::mutex> lock(FStreamsLock);
    return FStreams.size();
}

// The handle is dropped only when the stream's Close succeeds; after WAVERR_STILLPLAYING it stays
// valid for Reset and a later Close.
int TWaveDriver::Close(TWaveHandle handle) {
    auto s = FindStream(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    int r = s->Close();
    if (r == MMSYSERR_NOERROR) {
        std::lock_guard<std::mutex> lock(FStreamsLock);
        FStreams.erase(handle);
    }
    return r;
}

int TWaveDriver::PrepareHeader(TWaveHandle handle, TWaveHeader& header) {
    auto s = FindStream(handle);
    return s ? s->PrepareHeader(header) : MMSYSERR_INVALHANDLE;
}

int TWaveDriver::UnprepareHeader(TWaveHandle handle, TWaveHeader& header) {
    auto s = FindStream(handle);
    return s ? s->UnprepareHeader(header) : MMSYSERR_INVALHANDLE;
}

int TWaveDriver::AddBuffer(TWaveHandle handle, TWaveHeader& header) {
    auto s = FindStream(handle);
    // A playback handle is refused here as an invalid handle, before the stream sees the call.
    if (!s || s->Kind() != TWaveKind::In) return MMSYSERR_INVALHANDLE;
    return s->AddBuffer(header);
}

int TWaveDriver::Write(TWaveHandle handle, TWaveHeader& header) {
    auto s = FindStream(handle);
    if (!s || s->Kind() != TWaveKind::Out) return MMSYSERR_INVALHANDLE;
    return s->Write(header);
}

int TWaveDriver::Start(TWaveHandle handle) {
    auto s = FindStream(handle);
    return s ? s->Start() : MMSYSERR_INVALHANDLE;
}

int TWaveDriver::Stop(TWaveHandle handle) {
    auto s = FindStream(handle);
    return s ? s->Stop() : MMSYSERR_INVALHANDLE;
}

int TWaveDriver::Reset(TWaveHandle handle) {
    auto s = FindStream(handle);
    return s ? s->Reset() : MMSYSERR_INVALHANDLE;
}

// This takes the same lock as DevicesChanged, so it waits until a call in flight has ended.
void TWaveDriver::SetOnDevicesChanged(std::function<void()> onChanged) {
    std::lock_guard<std::mutex> lock(FDevicesChangedLock);
    FOnDevicesChanged = std::move(onChanged);
}

void TWaveDriver::DevicesChanged() {
    // Called under the lock: a receiver that sets itself to nothing waits for a call in flight.
    std::lock_guard<std::mutex> lock(FDevicesChangedLock);
    // The mutex is not recursive, so the callback must not call SetOnDevicesChanged itself.
    if (FOnDevicesChanged) FOnDevicesChanged();
}
