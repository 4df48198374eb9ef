/*
 * Implements the wave driver on a PulseAudio server, with all server work done on one threaded
 * main loop. TPulseStream wraps one pa_stream and keeps the caller's headers in a queue. For
 * playback, Pump hands their data to the server whenever it has room. For recording, Take copies
 * the server's fragments into them. The driver connects lazily in Connect, reads and caches the
 * sink and source lists, and opens streams with buffer sizes derived from the fragment and the
 * playback reserve. Every shared member is touched only with the main loop lock held, and each
 * wait for the server is bounded by FTimeout through WaitFor.
 */
#include "platform/PulseWaveDriver.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the threaded main loop's lock for one scope. A null loop, left by a constructor that could
// not start it, makes both lock and unlock do nothing.
class TLoopLock {
public:
    explicit TLoopLock(pa_threaded_mainloop* loop) : FLoop(loop) {
        if (FLoop) pa_threaded_mainloop_lock(FLoop);
    }
    ~TLoopLock() {
        if (FLoop) pa_threaded_mainloop_unlock(FLoop);
    }
    TLoopLock(const TLoopLock&) = delete;
    TLoopLock& operator=(const TLoopLock&) = delete;

private:
    pa_threaded_mainloop* FLoop;
};

// Turns a PulseAudio error code into the MMSYSERR or WAVERR result the caller expects. For
// example, PA_ERR_NOENTITY for an unknown device name becomes MMSYSERR_BADDEVICEID. Any code not
// listed becomes MMSYSERR_ERROR.
int MapPulseError(int err) {
    switch (err) {
    case PA_ERR_NOENTITY: return MMSYSERR_BADDEVICEID;
    case PA_ERR_TIMEOUT: return MMSYSERR_TIMEOUT;
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_INVALID: return WAVERR_BADFORMAT;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED: return MMSYSERR_NODRIVER;
    case PA_ERR_BUSY: return MMSYSERR_ALLOCATED;
    default: return MMSYSERR_ERROR;
    }
}

// Bytes of whole frames of Format that last Span, at least one frame.
uint32_t BytesOf(const TWaveFormatEx& format, std::chrono::microseconds span) {
    const uint32_t frame = format.BlockAlign;
    // The product is taken in 64 bits so long spans cannot overflow. For 16-bit stereo at 44100
    // Hz, AvgBytesPerSec is 176400, so 2500 µs gives 441 bytes, rounded down to 440 with
    // BlockAlign 4.
    const uint32_t n = uint32_t(uint64_t(format.AvgBytesPerSec) * uint64_t(span.count()) / 1000000);
    // A span too short for one frame, zero included, still yields one frame.
    return std::max(frame, n - n % frame);
}

// The server's buffer for a playback stream: the sink takes the sound in steps of one
// fragment (early requests: its own latency is one fragment); playing starts, and after
// running dry starts again, once Start is queued, so the queue stays about that full.
// The server takes two fragments beyond that; more waits in the stream's own queue,
// where the caller sees it as buffers not done yet.
pa_buffer_attr PlaybackBufferAttr(const TWaveFormatEx& format, std::chrono::microseconds fragment,
                                  std::chrono::microseconds start) {
    const uint32_t fragmentBytes = BytesOf(format, fragment);
    // The start amount is never below one fragment. With the defaults, 23437 µs gives 4134 bytes,
    // rounded down to 4132.
    const uint32_t startBytes = std::max(BytesOf(format, start), fragmentBytes);
    pa_buffer_attr attr;
    // Passing -1 lets the server choose; fragsize only matters for recording.
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    attr.minreq = fragmentBytes;
    attr.prebuf = startBytes;
    // With the example numbers, tlength is 4132 + 2 × 440 = 5012 bytes.
    attr.tlength = std::max(startBytes + 2 * fragmentBytes, 3 * fragmentBytes);
    return attr;
}

}  // namespace

// One stream on the server. Every member is guarded by the driver's main loop lock;
// the server's callbacks run on the main loop thread with that lock held.
class TPulseStream : public TWaveStream {
public:
    // Registers this object as the userdata of the server's callbacks. Recording streams get a
    // read callback; playback streams get write and underflow callbacks. Detach clears them again.
    TPulseStream(TPulseWaveDriver& driver, pa_stream* stream, TWaveKind kind,
                 const TWaveFormatEx& format, TWaveMessageQueue& queue, uintptr_t instance)
        : TWaveStream(kind, format, queue, instance), FDriver(driver), FStream(stream) {
        pa_stream_set_state_callback(FStream, StateCb, this);
        if (kind == TWaveKind::In) {
            pa_stream_set_read_callback(FStream, ReadCb, this);
        } else {
            pa_stream_set_write_callback(FStream, WriteCb, this);
            pa_stream_set_underflow_callback(FStream, UnderflowCb, this);
        }
    }

    // Preparing and unpreparing are left to the base class; here they are only refused once the
    // stream is closed.
    int PrepareHeader(TWaveHeader& header) override {
        TLoopLock lock(FDriver.FMainLoop);
        if (FClosed) return MMSYSERR_INVALHANDLE;
        return DoPrepare(header);
    }
    int UnprepareHeader(TWaveHeader& header) override {
        TLoopLock lock(FDriver.FMainLoop);
        if (FClosed) return MMSYSERR_INVALHANDLE;
        return DoUnprepare(header);
    }
    // Recording buffers (AddBuffer) and playback buffers (Write) take the same path into the
    // queue.
    int AddBuffer(TWaveHeader& header) override { return Queue(header); }
    int Write(TWaveHeader& header) override { return Queue(header); }

    // Uncorking lets the server run. FRunning is what makes ReadCb copy recorded sound into
    // buffers instead of dropping it.
    int Start() override {
        TLoopLock lock(FDriver.FMainLoop);
        if (int r = Usable()) return r;
        FRunning = true;
        return Cork(false);
    }

    // Corks the stream. A recording buffer that is partly filled is returned at once, so the
    // caller gets what was recorded so far. Playback buffers stay queued and resume on Start.
    int Stop() override {
        TLoopLock lock(FDriver.FMainLoop);
        if (int r = Usable()) return r;
        FRunning = false;
        int r = Cork(true);
        if (Kind() == TWaveKind::In && FQueue.Front() && FQueue.Front()->BytesRecorded > 0)
            Complete(FQueue.Pop());
        return r;
    }

    // Only a recording stream is stopped here. The flush discards what the server still holds for
    // either kind. Every queued buffer is then returned, even when the stream is no longer alive.
    int Reset() override {
        TLoopLock lock(FDriver.FMainLoop);
        if (FClosed) return MMSYSERR_INVALHANDLE;
        int r = MMSYSERR_NOERROR;
        if (Alive()) {
            if (Kind() == TWaveKind::In) {
                FRunning = false;
                r = Cork(true);
            }
            if (pa_operation* op = pa_stream_flush(FStream, nullptr, nullptr))
                pa_operation_unref(op);
        }
        ReturnAll();
        return r;
    }

    // Closing fails with WAVERR_STILLPLAYING while any buffer is queued. After closing, every call
    // that checks FClosed answers MMSYSERR_INVALHANDLE.
    int Close() override {
        TLoopLock lock(FDriver.FMainLoop);
        if (FClosed) return MMSYSERR_INVALHANDLE;
        if (!FQueue.Empty()) return WAVERR_STILLPLAYING;
        Detach();
        FClosed = true;
        Post(CloseMsg(), nullptr);
        return MMSYSERR_NOERROR;
    }

    // Posts the open message under the lock, so it is ordered against messages posted from the
    // loop's callbacks.
    void Opened() override {
        TLoopLock lock(FDriver.FMainLoop);
        Post(OpenMsg(), nullptr);
    }

    // The playback reserve the stream was opened with; with the lock held.
    void SetReserve(std::chrono::microseconds reserve) { FReserve = reserve; }

    // Ends the server's stream without any message; with the lock held.
    void Detach() {
        // Makes a second call do nothing. Callbacks are cleared first, so the server cannot call
        // into this object once it lets go of the stream.
        if (!FStream) return;
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_set_read_callback(FStream, nullptr, nullptr);
        pa_stream_set_write_callback(FStream, nullptr, nullptr);
        pa_stream_set_underflow_callback(FStream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(FStream))) pa_stream_disconnect(FStream);
        pa_stream_unref(FStream);
        FStream = nullptr;
    }

private:
    // Only the READY state counts: a stream that is still connecting, has failed or has ended is
    // not alive.
    bool Alive() const { return FStream && pa_stream_get_state(FStream) == PA_STREAM_READY; }

    int Usable() const {
        if (FClosed) return MMSYSERR_INVALHANDLE;
        if (!Alive()) return MMSYSERR_NODRIVER;
        return MMSYSERR_NOERROR;
    }

    // The operation is released at once. Cork does not wait for the server's answer; it only
    // reports when the request could not be sent.
    int Cork(bool cork) {
        pa_operation* op = pa_stream_cork(FStream, cork ? 1 : 0, nullptr, nullptr);
        if (!op) return MapPulseError(pa_context_errno(FDriver.FContext));
        pa_operation_unref(op);
        return MMSYSERR_NOERROR;
    }

    int Queue(TWaveHeader& header) {
        TLoopLock lock(FDriver.FMainLoop);
        if (int r = Usable()) return r;
        if (int r = CheckQueueable(header)) return r;
        // Reserved counts the bytes of a playback buffer already written to the server, so it
        // starts at zero.
        header.Flags = (header.Flags & ~WHDR_DONE) | WHDR_INQUEUE;
        header.Reserved = 0;
        if (Kind() == TWaveKind::In) header.BytesRecorded = 0;
        FQueue.Push(&header);
        // Playback data is offered to the server at once rather than waiting for the next write
        // callback.
        if (Kind() == TWaveKind::Out) Pump();
        return MMSYSERR_NOERROR;
    }

    // Returns the buffers in queue order. It is used by Reset and when the stream fails.
    void ReturnAll() {
        while (TWaveHeader* h = FQueue.Pop()) Complete(h);
    }

    // Hands queued playback data to the server as far as it has room; a buffer whose
    // data the server has taken is done.
    void Pump() {
        // Does nothing until the stream is ready. The write callback calls it again once the
        // server has room.
        if (!Alive()) return;
        size_t room = pa_stream_writable_size(FStream);
        // The server answers -1 on error; nothing is written then.
        if (room == size_t(-1)) return;
        const size_t frame = Format().BlockAlign;
        while (TWaveHeader* h = FQueue.Front()) {
            size_t left = h->BufferLength - h->Reserved;
            if (left < frame) {  // a tail shorter than a frame cannot be played
                Complete(FQueue.Pop());
                continue;
            }
            // For example, with 4132 bytes left, room 1000 and a 4-byte frame, 1000 bytes go out
            // and room drops to 0. The next pass gets n == 0 and stops, so the buffer waits for
            // the next write callback.
            size_t n = std::min(left, room);
            n -= n % frame;
            if (n == 0) break;
            // With no free callback, pa_stream_write copies the data. A failed write leaves the
            // buffer queued at its current offset.
            if (pa_stream_write(FStream, h->Data + h->Reserved, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                break;
            // A buffer is done only on a later pass, once less than one frame of it is left
            // unwritten.
            h->Reserved += uint32_t(n);
            room -= n;
        }
    }

    // Recorded data from the server goes into the queued buffers; full ones are done.
    void Take(const uint8_t* data, size_t n) {
        // Silence is the midpoint for unsigned 8-bit samples and zero for signed 16-bit ones.
        const uint8_t silence = Format().BitsPerSample == 8 ? 0x80 : 0;
        while (n > 0) {
            TWaveHeader* h = FQueue.Front();
            if (!h) {  // no buffer queued: the sound is lost
                // The counter is atomic so LostBytes can be read without the loop lock.
                FDriver.FLostBytes.fetch_add(n, std::memory_order_relaxed);
                return;
            }
            // Fills the front buffer only up to its length. For example, 440 bytes into a buffer
            // with 300 bytes free takes 300, completes it, and puts the other 140 into the next
            // buffer.
            size_t k = std::min<size_t>(n, h->BufferLength - h->BytesRecorded);
            if (data) {
                std::memcpy(h->Data + h->BytesRecorded, data, k);
                data += k;
            } else {
                // A null pointer from pa_stream_peek with a nonzero length marks a hole, which is
                // filled with silence of that length.
                std::memset(h->Data + h->BytesRecorded, silence, k);  // a hole in the stream
            }
            h->BytesRecorded += uint32_t(k);
            n -= k;
            // A partly filled buffer stays at the front until more sound arrives or Stop returns
            // it.
            if (h->BytesRecorded == h->BufferLength) Complete(FQueue.Pop());
        }
    }

    // Every state change wakes the loop, so the wait in OpenStream re-checks the stream's state.
    static void StateCb(pa_stream* s, void* userdata) {
        auto* self = static_cast<TPulseStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            // The device vanished or the server went away: give every buffer back.
            self->FRunning = false;
            self->ReturnAll();
        }
        self->FDriver.Signal();
    }

    // Drains every fragment the server has ready. Data is dropped even while stopped, so it does
    // not pile up at the server. A peek that fails or returns nothing ends the loop without a
    // drop.
    static void ReadCb(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<TPulseStream*>(userdata);
        for (;;) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            if (self->FRunning) self->Take(static_cast<const uint8_t*>(data), n);
            pa_stream_drop(s);
        }
    }

    // The server has room again, so more queued data goes out.
    static void WriteCb(pa_stream*, size_t, void* userdata) {
        static_cast<TPulseStream*>(userdata)->Pump();
    }

    static void UnderflowCb(pa_stream*, void* userdata) {
        auto* self = static_cast<TPulseStream*>(userdata);
        // Counted atomically for Underflows; then the reserve may grow.
        self->FDriver.FUnderflows.fetch_add(1, std::memory_order_relaxed);
        self->GrowReserve();
    }

    // The stream ran dry: a stream that had the driver's whole reserve makes the driver's
    // reserve grow by a step (up to its limit); this stream takes the driver's reserve.
    void GrowReserve() {
        // Only a stream that already had the driver's full reserve makes the driver's reserve
        // grow. A stream with an older, smaller reserve just takes the current one. With start
        // 23437 µs, the steps are 32812, 42187, 51562 and 60937 µs; at that limit nothing changes
        // and the function returns.
        if (FReserve >= FDriver.FPlaybackReserve) FDriver.GrowPlaybackReserve();
        if (FReserve >= FDriver.FPlaybackReserve) return;
        FReserve = FDriver.FPlaybackReserve;
        const pa_buffer_attr attr = PlaybackBufferAttr(Format(), FDriver.FFragment, FReserve);
        // New buffer sizes go to the server without waiting for its answer.
        if (pa_operation* op = pa_stream_set_buffer_attr(FStream, &attr, nullptr, nullptr)) pa_operation_unref(op);
    }

    TPulseWaveDriver& FDriver;
    pa_stream* FStream;
    TWaveHeaderQueue FQueue;
    bool FRunning = false;
    bool FClosed = false;
    std::chrono::microseconds FReserve{0};  // playback: what is queued before playing starts
};

// --- TPulseWaveDriver ----------------------------------------------------------------

namespace {

// The callback used while connecting. Its userdata is the main loop, and waking it lets WaitFor in
// Connect re-check the state.
void ContextStateCb(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// The connection's own notes beside ContextStateCb's: a server that goes away, and
// sinks and sources that come or go.
struct TContextEvents {
    // Replaces ContextStateCb once connected, and still wakes waiters. A connection that failed or
    // ended is reported as a device change.
    static void State(pa_context* c, void* self) {
        auto* d = static_cast<TPulseWaveDriver*>(self);
        pa_threaded_mainloop_signal(d->MainLoop(), 0);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) d->NoteDevicesChanged();
    }
    // The event word is split into its facility (sink or source) and its kind (new, change or
    // remove).
    static void Subscription(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Devices coming and going; changes of state (running, idle) or volume are no news.
        if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
            (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE))
            static_cast<TPulseWaveDriver*>(self)->NoteDevicesChanged();
    }
};

}  // namespace

TPulseWaveDriver::TPulseWaveDriver(std::string server, std::string clientName)
    : FServer(std::move(server)), FClientName(std::move(clientName)) {
    FMainLoop = pa_threaded_mainloop_new();
    // A loop that cannot start is freed. With FMainLoop null, every lock does nothing and Connect
    // always fails.
    if (FMainLoop && pa_threaded_mainloop_start(FMainLoop) < 0) {
        pa_threaded_mainloop_free(FMainLoop);
        FMainLoop = nullptr;
    }
    if (!FMainLoop) {
        FError = "The sound client could not start its event loop.";
        return;
    }
    // The loop thread moves every recorded and played byte: it runs as the route's data
    // threads do (see ThreadPriority.h).
    TLoopLock lock(FMainLoop);
    // The deferred event runs once on the loop's thread, raises that thread's priority, records
    // the result and frees itself. The lock is held because the loop is already running.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(FMainLoop);
    api->defer_new(
        api,
        [](pa_mainloop_api* a, pa_defer_event* e, void* self) {
            static_cast<TPulseWaveDriver*>(self)->FLoopPriority.store(RaiseAudioThreadPriority(),
                                                                     std::memory_order_relaxed);
            a->defer_free(e);
        },
        this);
}

TPulseWaveDriver::~TPulseWaveDriver() {
    // The base class gives up its streams first; each one is detached under the lock, so no
    // callback runs during teardown.
    auto streams = TakeAllStreams();
    if (!FMainLoop) return;
    {
        TLoopLock lock(FMainLoop);
        for (auto& s : streams) static_cast<TPulseStream&>(*s).Detach();
        if (FContext) {
            pa_context_set_state_callback(FContext, nullptr, nullptr);
            pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
            FContext = nullptr;
        }
    }
    // The loop must be stopped after the lock is released, since stopping waits for the loop's
    // thread to end.
    pa_threaded_mainloop_stop(FMainLoop);
    pa_threaded_mainloop_free(FMainLoop);
}

void TPulseWaveDriver::SetTimeout(std::chrono::milliseconds timeout) {
    // The setters take the lock because the loop's thread reads these values in callbacks such as
    // GrowReserve.
    TLoopLock lock(FMainLoop);
    FTimeout = timeout;
}

void TPulseWaveDriver::SetFragment(std::chrono::microseconds fragment) {
    TLoopLock lock(FMainLoop);
    FFragment = fragment;
}

void TPulseWaveDriver::SetPlaybackStart(std::chrono::microseconds start) {
    TLoopLock lock(FMainLoop);
    FPlaybackStart = start;
    // Setting the start amount drops any growth the reserve had.
    FPlaybackReserve = start;
}

std::chrono::microseconds TPulseWaveDriver::PlaybackReserve() const {
    TLoopLock lock(FMainLoop);
    return FPlaybackReserve;
}

void TPulseWaveDriver::GrowPlaybackReserve() {
    // Runs on the loop's thread with the lock held. The reserve grows by ReserveStep but never
    // past FPlaybackStart + MaxReserveGrowth.
    FPlaybackReserve = std::min(FPlaybackReserve + ReserveStep, FPlaybackStart + MaxReserveGrowth);
}

std::string TPulseWaveDriver::ServerName() const {
    // Only for messages. Connect passes just FServer, or null so the library does its own lookup.
    if (!FServer.empty()) return FServer;
    if (const char* env = std::getenv("PULSE_SERVER"); env && *env) return env;
    return "default";
}

void TPulseWaveDriver::Signal() { pa_threaded_mainloop_signal(FMainLoop, 0); }

template <class TPred>
bool TPulseWaveDriver::WaitFor(TPred done) {
    // Must be called with the lock held. pa_threaded_mainloop_wait releases it while sleeping, so
    // the loop's callbacks can run and signal.
    if (done()) return true;
    // Without a connection there is no timer source, so a condition that is not already true fails
    // at once.
    if (!FContext) return false;
    struct TTimer {
        pa_threaded_mainloop* Loop;
        bool Expired = false;
    } timer{FMainLoop};
    auto expire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* t = static_cast<TTimer*>(userdata);
        t->Expired = true;
        pa_threaded_mainloop_signal(t->Loop, 0);
    };
    pa_time_event* ev = pa_context_rttime_new(
        FContext, pa_rtclock_now() + pa_usec_t(FTimeout.count()) * PA_USEC_PER_MSEC, expire, &timer);
    if (!ev) return false;
    while (!done() && !timer.Expired) pa_threaded_mainloop_wait(FMainLoop);
    // The timer's userdata lives on this stack, so the timer is freed before returning.
    pa_threaded_mainloop_get_api(FMainLoop)->time_free(ev);
    return done();
}

bool TPulseWaveDriver::Connect() {
    if (!FMainLoop) return false;
    // A connection that is ready is reused. One still connecting is waited on below. One that
    // failed is torn down and built again.
    if (FContext) {
        pa_context_state_t st = pa_context_get_state(FContext);
        if (st == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(st)) {  // the server went away: start again
            pa_context_set_state_callback(FContext, nullptr, nullptr);
            pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
            FContext = nullptr;
            FSubscribed = false;
        }
    }
    int err = 0;
    if (!FContext) {
        // A new connection means the cached device lists may be out of date.
        FHaveSources = FHaveSinks = false;
        FContext = pa_context_new(pa_threaded_mainloop_get_api(FMainLoop), FClientName.c_str());
        if (!FContext) {
            FError = "The sound client could not create a connection.";
            return false;
        }
        pa_context_set_state_callback(FContext, ContextStateCb, FMainLoop);
        // PA_CONTEXT_NOAUTOSPAWN: no server is ever started on demand.
        if (pa_context_connect(FContext, FServer.empty() ? nullptr : FServer.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            err = pa_context_errno(FContext);
    }
    if (!err) {
        bool answered = WaitFor([this] {
            pa_context_state_t st = pa_context_get_state(FContext);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        if (!answered) err = PA_ERR_TIMEOUT;
        else if (pa_context_get_state(FContext) != PA_CONTEXT_READY) err = pa_context_errno(FContext);
    }
    // Once ready, the event callbacks replace ContextStateCb, and the subscription is made only
    // once for each connection.
    if (!err && pa_context_get_state(FContext) == PA_CONTEXT_READY && !FSubscribed) {
        FSubscribed = true;
        pa_context_set_state_callback(FContext, &TContextEvents::State, this);
        pa_context_set_subscribe_callback(FContext, &TContextEvents::Subscription, this);
        if (pa_operation* op = pa_context_subscribe(
                FContext, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE), nullptr,
                nullptr))
            pa_operation_unref(op);
    }
    if (err || pa_context_get_state(FContext) != PA_CONTEXT_READY) {
        // A connection that is not ready without a specific error is reported as refused.
        if (!err) err = PA_ERR_CONNECTIONREFUSED;
        FError = "Cannot connect to the sound server \"" + ServerName() + "\": " + pa_strerror(err);
        // A failed connection is discarded so the next call starts fresh, and FError says why.
        pa_context_set_state_callback(FContext, nullptr, nullptr);
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        FContext = nullptr;
        return false;
    }
    FError.clear();
    return true;
}

namespace {

template <class TEntry>
struct TListCollector {
    // Filled from the loop's thread while the caller waits. eol > 0 ends the list and eol < 0
    // reports a failure; either one wakes the waiter.
    pa_threaded_mainloop* Loop = nullptr;
    std::vector<TEntry> List;
    bool Done = false;
    bool Failed = false;

    template <class TInfo>
    void Add(const TInfo* i, int eol, bool monitor) {
        if (eol) {
            Failed = eol < 0;
            Done = true;
            pa_threaded_mainloop_signal(Loop, 0);
            return;
        }
        TEntry e;
        e.Name = i->name ? i->name : "";
        // A device with no description shows its name instead.
        e.Description = i->description ? i->description : e.Name;
        e.Channels = i->sample_spec.channels;
        e.Rate = i->sample_spec.rate;
        e.Monitor = monitor;
        List.push_back(std::move(e));
    }
};

// Catalogue answers of the server: sources (monitors marked) and sinks.
template <class TEntry>
void OnSourceInfo(pa_context*, const pa_source_info* i, int eol, void* ud) {
    // A source is marked as a monitor when it records some sink's output.
    static_cast<TListCollector<TEntry>*>(ud)->Add(
        i, eol, i && i->monitor_of_sink != PA_INVALID_INDEX);
}

template <class TEntry>
void OnSinkInfo(pa_context*, const pa_sink_info* i, int eol, void* ud) {
    static_cast<TListCollector<TEntry>*>(ud)->Add(i, eol, false);
}

}  // namespace

bool TPulseWaveDriver::AwaitOperation(pa_operation* op, const bool& finished) {
    // A lost connection also ends the wait.
    bool done = WaitFor([&] { return finished || pa_context_get_state(FContext) != PA_CONTEXT_READY; });
    // An unfinished operation is cancelled, so its callback can no longer write into a collector
    // whose stack frame is gone.
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && finished;
}

int TPulseWaveDriver::ReadList(TWaveKind kind) {
    auto& list = kind == TWaveKind::In ? FSources : FSinks;
    bool& have = kind == TWaveKind::In ? FHaveSources : FHaveSinks;
    // The list is emptied before connecting, so a failure leaves an empty catalogue and NumDevs
    // reports 0.
    list.clear();
    have = false;
    if (!Connect()) return MMSYSERR_NODRIVER;
    TListCollector<TEntry> c;
    c.Loop = FMainLoop;
    pa_operation* op;
    if (kind == TWaveKind::In) {
        op = pa_context_get_source_info_list(
            FContext,
            OnSourceInfo<TEntry>,
            &c);
    } else {
        op = pa_context_get_sink_info_list(
            FContext,
            OnSinkInfo<TEntry>,
            &c);
    }
    if (!op) return MapPulseError(pa_context_errno(FContext));
    if (!AwaitOperation(op, c.Done)) {
        FError = "The sound server \"" + ServerName() + "\" did not answer in time.";
        return MMSYSERR_TIMEOUT;
    }
    if (c.Failed) return MapPulseError(pa_context_errno(FContext));
    list = std::move(c.List);
    have = true;
    return MMSYSERR_NOERROR;
}

// Asks the server for one device by name, so the details reflect the device as it is now.
int TPulseWaveDriver::QueryDevice(TWaveKind kind, const std::string& name, TEntry& entry) {
    TListCollector<TEntry> c;
    c.Loop = FMainLoop;
    pa_operation* op;
    if (kind == TWaveKind::In) {
        op = pa_context_get_source_info_by_name(
            FContext, name.c_str(),
            OnSourceInfo<TEntry>,
            &c);
    } else {
        op = pa_context_get_sink_info_by_name(
            FContext, name.c_str(),
            OnSinkInfo<TEntry>,
            &c);
    }
    if (!op) return MapPulseError(pa_context_errno(FContext));
    if (!AwaitOperation(op, c.Done)) return MMSYSERR_TIMEOUT;
    // Both an unknown name and a failed query end the list with no entry.
    if (c.List.empty()) return MMSYSERR_BADDEVICEID;  // no such device (any more)
    entry = c.List.front();
    return MMSYSERR_NOERROR;
}

// Reads the server's current default source or sink name. A server without one gives
// MMSYSERR_BADDEVICEID.
int TPulseWaveDriver::DefaultName(TWaveKind kind, std::string& name) {
    struct TServerRead {
        pa_threaded_mainloop* Loop;
        TWaveKind Kind;
        std::string Name;
        bool Done = false;
    } r{FMainLoop, kind, {}};
    pa_operation* op = pa_context_get_server_info(
        FContext,
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* r = static_cast<TServerRead*>(ud);
            const char* n = !i ? nullptr
                            : r->Kind == TWaveKind::In ? i->default_source_name
                                                       : i->default_sink_name;
            r->Name = n ? n : "";
            r->Done = true;
            pa_threaded_mainloop_signal(r->Loop, 0);
        },
        &r);
    if (!op) return MapPulseError(pa_context_errno(FContext));
    bool done = WaitFor([&] { return r.Done || pa_context_get_state(FContext) != PA_CONTEXT_READY; });
    // Cancelling keeps the callback from writing to r after this function returns.
    if (!r.Done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done || !r.Done) return MMSYSERR_TIMEOUT;
    if (r.Name.empty()) return MMSYSERR_BADDEVICEID;
    name = r.Name;
    return MMSYSERR_NOERROR;
}

int TPulseWaveDriver::NumDevs(TWaveKind kind) {
    TLoopLock lock(FMainLoop);
    // The list is read again on every call; on failure the count is 0 and CatalogueError says why.
    if (ReadList(kind)) return 0;
    return int((kind == TWaveKind::In ? FSources : FSinks).size());
}

std::string TPulseWaveDriver::CatalogueError() const {
    TLoopLock lock(FMainLoop);
    return FError;
}

int TPulseWaveDriver::GetDevCaps(TWaveKind kind, int deviceID, TWaveCaps& caps) {
    TLoopLock lock(FMainLoop);
    if (!Connect()) return MMSYSERR_NODRIVER;
    std::string name;
    // -1 means the server's default device, looked up by name each time.
    if (deviceID == -1) {
        if (int r = DefaultName(kind, name)) return r;
    } else {
        auto& list = kind == TWaveKind::In ? FSources : FSinks;
        bool have = kind == TWaveKind::In ? FHaveSources : FHaveSinks;
        // Indices refer to the cached list, which is read only if not yet cached.
        if (!have)
            if (int r = ReadList(kind)) return r;
        if (deviceID < 0 || size_t(deviceID) >= list.size()) return MMSYSERR_BADDEVICEID;
        name = list[size_t(deviceID)].Name;
    }
    TEntry e;
    if (int r = QueryDevice(kind, name, e)) return r;
    caps = TWaveCaps();
    // DriverVersion carries the server's protocol version.
    caps.DriverVersion = pa_context_get_server_protocol_version(FContext);
    caps.ProductName = e.Description;
    caps.Ident = e.Name;
    caps.Channels = e.Channels;
    caps.SampleRate = e.Rate;
    caps.IsMonitor = e.Monitor;
    return MMSYSERR_NOERROR;
}

int TPulseWaveDriver::OpenStream(TWaveKind kind, int deviceID, const TWaveFormatEx& format,
                                 TWaveMessageQueue& queue, uintptr_t instance,
                                 std::shared_ptr<TWaveStream>& result) {
    TLoopLock lock(FMainLoop);
    if (!Connect()) return MMSYSERR_NODRIVER;
    std::string name;
    // For -1 the name stays empty, so the server picks its default and may move the stream later.
    if (deviceID != -1) {
        auto& list = kind == TWaveKind::In ? FSources : FSinks;
        bool have = kind == TWaveKind::In ? FHaveSources : FHaveSinks;
        if (!have)
            if (int r = ReadList(kind)) return r;
        if (deviceID < 0 || size_t(deviceID) >= list.size()) return MMSYSERR_BADDEVICEID;
        name = list[size_t(deviceID)].Name;
    }

    pa_sample_spec spec;
    // Only two sample formats are mapped: 8 bits becomes unsigned, and any other width becomes
    // signed 16-bit little-endian.
    spec.format = format.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = format.SamplesPerSec;
    spec.channels = uint8_t(format.Channels);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* s = pa_stream_new(FContext, kind == TWaveKind::In ? "recording" : "playback",
                                 &spec, &map);
    if (!s) return MapPulseError(pa_context_errno(FContext));
    // The stream object is made before connecting, so its callbacks are in place for the first
    // events.
    auto stream = std::make_shared<TPulseStream>(*this, s, kind, format, queue, instance);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const char* dev = name.empty() ? nullptr : name.c_str();
    // A named device stays that device: when it goes away the stream ends instead of
    // moving elsewhere.
    const pa_stream_flags_t dontMove = dev ? PA_STREAM_DONT_MOVE : pa_stream_flags_t(0);
    int rc;
    if (kind == TWaveKind::In) {
        // The source hands over its sound in pieces of one fragment.
        attr.fragsize = BytesOf(format, FFragment);
        rc = pa_stream_connect_record(
            s, dev, &attr, pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | dontMove));
    } else {
        // Playback streams are not corked. The server starts playing once prebuf, the current
        // reserve, is queued.
        attr = PlaybackBufferAttr(format, FFragment, FPlaybackReserve);
        stream->SetReserve(FPlaybackReserve);
        rc = pa_stream_connect_playback(s, dev, &attr, pa_stream_flags_t(PA_STREAM_EARLY_REQUESTS | dontMove),
                                        nullptr, nullptr);
    }
    int err = rc < 0 ? pa_context_errno(FContext) : 0;
    if (!err) {
        bool answered = WaitFor([s] {
            pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (!answered) err = PA_ERR_TIMEOUT;
        else if (pa_stream_get_state(s) != PA_STREAM_READY) err = pa_context_errno(FContext);
        // Guards against a good state reached without READY.
        if (!err && pa_stream_get_state(s) != PA_STREAM_READY) err = PA_ERR_UNKNOWN;
    }
    if (err) {
        // A failed stream is released here; the object is dropped when this function returns.
        stream->Detach();
        return MapPulseError(err);
    }
    result = std::move(stream);
    return MMSYSERR_NOERROR;
}
