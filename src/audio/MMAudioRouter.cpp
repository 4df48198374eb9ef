/*
 * Carries sound from a recording device to a playback device through a driver that posts buffer
 * messages to one data thread per side. Each side (TMMAudioIn, TMMAudioOut) keeps a handle, a data
 * thread, a lock and counters. A filled recording buffer is scaled, metered and written straight
 * to the playback device; once played, it is queued for recording again, so the same BufferCount
 * buffers circle between the two devices. TMMAudioRouter owns those buffers and starts recording
 * before playback in Route. Stop sets both sides stopping, takes each side's lock, then resets and
 * closes playback before recording. Failures seen on a data thread go through RequestStop, which
 * posts the real Stop to the main thread, guarded by a run number and a weak token.
 */
#include "audio/MMAudioRouter.h"

#include "common/SysUtils.h"

#include <pthread.h>

namespace {

using TClock = std::chrono::steady_clock;

// Between two attempts to close a device that is still busy.
constexpr std::chrono::milliseconds CloseRetryStep{10};

const char* DeviceText(TWaveKind kind) {
    return kind == TWaveKind::In ? "The recording device" : "The playback device";
}

}  // namespace

// The user sees the fixed message; the underlying cause is kept apart in FCause.
EAudioRouteBusy::EAudioRouteBusy(std::string cause)
    : EWaveAudioError("The audio system was busy.  Try again."), FCause(std::move(cause)) {}

// --- data threads ----------------------------------------------------------------------

TAudioRouterProcessDataThread::TAudioRouterProcessDataThread(TMMAudioRouter& router, const char* name)
    : FRouter(router), FName(name) {}

TAudioRouterProcessDataThread::~TAudioRouterProcessDataThread() { Finish(); }

// The thread captures this, so the object must not be destroyed until Finish has joined it.
void TAudioRouterProcessDataThread::Start() { FThread = std::thread([this] { Execute(); }); }

void TAudioRouterProcessDataThread::Execute() {
    pthread_setname_np(pthread_self(), FName);
    // The priority is published under FDoneLock and then notified, so a caller blocked in
    // Priority() wakes with the thread's actual result.
    const TThreadPriority priority = RaiseAudioThreadPriority();
    {
        std::lock_guard<std::mutex> lock(FDoneLock);
        FPriority = priority;
    }
    FDone.notify_all();
    TWaveMessage msg;
    // The loop ends when Get fails or a handler returns false, which is what the close messages
    // do.
    while (FQueue.Get(msg))
        if (!ProcessMessage(msg)) break;
    {
        // FTerminated is set under the lock so that a WaitFor caller cannot check the predicate,
        // miss this notify and then sleep until its deadline.
        std::lock_guard<std::mutex> lock(FDoneLock);
        FTerminated.store(true, std::memory_order_release);
    }
    FDone.notify_all();
}

// Blocks until Execute has tried to raise its priority, so even a call made right after Start
// returns the real outcome.
TThreadPriority TAudioRouterProcessDataThread::Priority() {
    std::unique_lock<std::mutex> lock(FDoneLock);
    FDone.wait(lock, [this] { return FPriority.has_value(); });
    return *FPriority;
}

// True when the loop ended by the deadline, false on timeout.
bool TAudioRouterProcessDataThread::WaitFor(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(FDoneLock);
    return FDone.wait_until(lock, deadline, [this] { return Terminated(); });
}

// A second call returns at once because a joined thread is no longer joinable; PostQuit is sent
// only while the loop is still running.
void TAudioRouterProcessDataThread::Finish() {
    if (!FThread.joinable()) return;
    if (!Terminated()) PostQuit();
    // The loop only ever waits on its own queue, so it ends at once.
    FThread.join();
}

TAudioRouterProcessInDataThread::TAudioRouterProcessInDataThread(TMMAudioRouter& router)
    : TAudioRouterProcessDataThread(router, "brv-route-in") {
    // Started in the derived constructor, once the ProcessMessage override exists for the new
    // thread to call.
    Start();
}

// Joined here, while the object is still the derived type, so the loop never calls ProcessMessage
// on a partly destroyed object.
TAudioRouterProcessInDataThread::~TAudioRouterProcessInDataThread() { Finish(); }

// Open and close set the opened flag, and close also ends the loop by returning false. A data
// message hands the filled buffer on; other messages are ignored.
bool TAudioRouterProcessInDataThread::ProcessMessage(const TWaveMessage& msg) {
    TMMAudioIn& in = Router().AudioIn();
    switch (msg.Msg) {
    case MM_WIM_OPEN:
        in.SetOpened(true);
        return true;
    case MM_WIM_DATA:
        if (msg.Header) in.BufferReady(*msg.Header);
        return true;
    case MM_WIM_CLOSE:
        in.SetOpened(false);
        return false;
    default:
        return true;
    }
}

TAudioRouterProcessOutDataThread::TAudioRouterProcessOutDataThread(TMMAudioRouter& router)
    : TAudioRouterProcessDataThread(router, "brv-route-out") {
    Start();
}

TAudioRouterProcessOutDataThread::~TAudioRouterProcessOutDataThread() { Finish(); }

// The playback counterpart: a done message returns a played buffer to this side.
bool TAudioRouterProcessOutDataThread::ProcessMessage(const TWaveMessage& msg) {
    TMMAudioOut& out = Router().AudioOut();
    switch (msg.Msg) {
    case MM_WOM_OPEN:
        out.SetOpened(true);
        return true;
    case MM_WOM_DONE:
        if (msg.Header) out.BufferReady(*msg.Header);
        return true;
    case MM_WOM_CLOSE:
        out.SetOpened(false);
        return false;
    default:
        return true;
    }
}

// --- TMMAudioIO ------------------------------------------------------------------------

TMMAudioIO::TMMAudioIO(TMMAudioRouter& router, TWaveKind kind) : FRouter(router), FKind(kind) {
    // The timer runs on the main thread every LevelPeriod, so the level receiver is always called
    // there and never on a data thread.
    FLevelTimer = router.MainThread().CreateTimer(TMMAudioRouter::LevelPeriod, [this] { LevelTimerTick(); });
}

TMMAudioIO::~TMMAudioIO() = default;

TWaveDriver& TMMAudioIO::Driver() const { return FRouter.Driver(); }

void TMMAudioIO::SetOnLevel(TLevelEvent onLevel) {
    FOnLevel = std::move(onLevel);
    // FWantLevel mirrors whether a receiver is set, so a data thread can skip metering without
    // reading the std::function.
    FWantLevel.store(bool(FOnLevel), std::memory_order_relaxed);
}

void TMMAudioIO::SetVolume(int percent) {
    // Clamped to 0..100: 150 stores 100 and -5 stores 0.
    FVolume.store(percent < 0 ? 0 : percent > 100 ? 100 : percent, std::memory_order_relaxed);
}

// FCaps is refreshed whenever the device changes, so DeviceBitmapName follows the current device.
void TMMAudioIO::SetDevice(int deviceID) {
    FDeviceID = deviceID;
    TWaveCaps caps;
    GetCaps(caps);
    FCaps = caps;
}

// Tests run in order on the lower-cased product name, so a name with both "stereo" and "mic" gives
// MMStereoMix. The "IN" and "OUT" tests match only upper case in the original name, and a name
// that matches nothing gives MMMic.
std::string TMMAudioIO::DeviceBitmapName() const {
    const std::string& name = FCaps.ProductName;
    const std::string lower = LowerCase(name);
    auto has = [](const std::string& s, const char* part) { return s.find(part) != std::string::npos; };
    if (has(lower, "stereo")) return "MMStereoMix";
    if (has(lower, "speaker")) return "MMSpeaker";
    if (has(lower, "digital")) return "MMDigital";
    if (has(lower, "audio")) return "MMMic";
    if (has(lower, "mic")) return "MMMic";
    if (has(lower, "line")) return "MMLineIn";
    if (has(name, "IN")) return "MMLineIn";
    if (has(name, "OUT")) return "MMLineIn";
    return "MMMic";
}

// Reports the highest level since the last tick and resets it to NoPeak; when no buffer was
// metered in between, the latest Level() is shown instead.
void TMMAudioIO::LevelTimerTick() {
    if (!FOnLevel) return;
    const int peak = FPeak.exchange(NoPeak, std::memory_order_relaxed);
    TLevelEvent onLevel = FOnLevel;  // the receiver may replace itself
    onLevel(*this, peak == NoPeak ? Level() : peak);
}

// The receiver is removed before it is called with 0, so the meter drops to zero once and later
// ticks no longer reach it.
void TMMAudioIO::LevelReset() {
    if (!FOnLevel) return;
    TLevelEvent onLevel = std::move(FOnLevel);
    SetOnLevel(nullptr);
    onLevel(*this, 0);
}

// Runs on a data thread. FLevel keeps the latest buffer's level and FPeak is raised to the
// maximum. On failure compare_exchange_weak reloads peak, so the loop stops once a higher value is
// stored. Example: peak 40, then levels 70 and 55 leave 70.
void TMMAudioIO::MeasureLevel(const uint8_t* data, size_t count) {
    if (!FWantLevel.load(std::memory_order_relaxed)) return;
    const int level = PeakLevel(data, count, FWaveFormat);
    FLevel.store(level, std::memory_order_relaxed);
    int peak = FPeak.load(std::memory_order_relaxed);
    while (level > peak && !FPeak.compare_exchange_weak(peak, level, std::memory_order_relaxed)) {
    }
}

// Stops nothing itself, because it runs on a data thread: RequestStop marks both sides stopping
// and posts the actual stop to the main thread.
void TMMAudioIO::Fail(TWaveKind device, int result) {
    FRouter.RequestStop(std::string(DeviceText(device)) + " stopped taking sound: " +
                        WaveAudioErrorText(result));
}

void TMMAudioIO::Reset() {
    // The device is reset only while a handle is open; the meter is zeroed either way.
    if (TWaveHandle h = Handle()) Driver().Reset(h);
    LevelReset();
}

void TMMAudioIO::Close(std::chrono::steady_clock::time_point deadline) {
    std::string error;
    bool closeMessageComing = false;
    if (TWaveHandle h = Handle()) {
        // Retries every CloseRetryStep until the deadline. WAVERR_STILLPLAYING gets a reset before
        // the next try, and MMSYSERR_INVALHANDLE ends the loop as already closed. Only a
        // successful close means a close message will reach the data thread.
        for (;;) {
            int r = Driver().Close(h);
            if (r == MMSYSERR_NOERROR) {
                closeMessageComing = true;
                break;
            }
            if (r == MMSYSERR_INVALHANDLE) break;  // closed already
            if (r == WAVERR_STILLPLAYING) Driver().Reset(h);
            if (TClock::now() >= deadline) {
                error = std::string(DeviceText(FKind)) + " did not close: " + WaveAudioErrorText(r);
                break;
            }
            std::this_thread::sleep_for(CloseRetryStep);
        }
        // After a timeout the handle is kept, so Active() still reports the device and the router
        // will not free buffers it may hold.
        if (error.empty()) FHandle.store(0, std::memory_order_release);
    }
    if (FDataThread) {
        // The thread leaves its loop when it handles the close message.
        if (closeMessageComing && !FDataThread->WaitFor(deadline))
            error = std::string(DeviceText(FKind)) + " did not confirm that it closed.";
        FDataThread->Finish();
        // While the device is open it may still post to the thread's queue.
        if (Handle() == 0) FDataThread.reset();
    }
    // The side is marked closed and no longer stopping only when its handle is really gone.
    if (Handle() == 0) {
        SetOpened(false);
        SetStopping(false);
    }
    // Thrown only after all the cleanup, so Stop can note the error and still close the other
    // side.
    if (!error.empty()) throw EWaveAudioError(error);
}

void TMMAudioIO::Open(std::unique_ptr<TAudioRouterProcessDataThread> thread, const TWaveFormatEx& waveFormat,
                      int deviceID) {
    // The counters and the peak are cleared before the device opens, so each run starts from zero.
    SetStopping(false);
    SetOpened(false);
    // The data thread must be in place before Driver().Open, because the driver posts the open
    // message to its queue.
    FDataThread = std::move(thread);
    FBuffersDone.store(0, std::memory_order_relaxed);
    FBuffersDropped.store(0, std::memory_order_relaxed);
    FQueued.store(0, std::memory_order_relaxed);
    FPeak.store(NoPeak, std::memory_order_relaxed);
    SetDevice(deviceID);
    FWaveFormat = waveFormat;
    TWaveHandle h = 0;
    int r = Driver().Open(FKind, deviceID, FWaveFormat, FDataThread->Queue(), reinterpret_cast<uintptr_t>(&FRouter), h);
    // The handle is stored before the result is checked, so a later Stop sees whatever the driver
    // returned.
    FHandle.store(h, std::memory_order_release);
    RaiseOnWaveError(r);
}

// --- TMMAudioIn ------------------------------------------------------------------------

int TMMAudioIn::GetCaps(TWaveCaps& caps) { return Driver().GetDevCaps(TWaveKind::In, DeviceID(), caps); }

void TMMAudioIn::Reset() {
    // Stopping is set before the device reset, so buffers handed back during the reset stay here
    // instead of being queued again.
    SetStopping(true);
    TMMAudioIO::Reset();
}

void TMMAudioIn::BufferReady(TWaveHeader& header) {
    // Runs on the recording thread under this side's lock, which Stop also takes as a barrier.
    std::lock_guard<std::mutex> lock(Lock());
    CountBuffer();
    // Never more than the buffer's own size, even when the driver reports more.
    const uint32_t bytes = std::min(header.BytesRecorded, Router().BufferBytes());
    TMMAudioOut& out = Router().AudioOut();
    // Both sides' volumes scale the recorded samples in place, one after the other, and metering
    // then sees the scaled sound; a volume of 100 leaves them untouched.
    if (int volume = Volume(); volume != 100) ScaleVolume(header.Data, bytes, WaveFormat(), volume);
    if (int volume = out.Volume(); volume != 100) ScaleVolume(header.Data, bytes, WaveFormat(), volume);
    MeasureLevel(header.Data, bytes);
    if (Stopping()) return;  // kept until the route is freed
    const TWaveHandle outHandle = out.Handle();
    // The buffer goes to playback only when it holds sound, playback is open and its queue is
    // below MaxPlaybackQueue; otherwise it is handed back to the recording device.
    if (bytes > 0 && out.Opened() && outHandle != 0) {
        if (out.FQueued.load(std::memory_order_acquire) < TMMAudioRouter::MaxPlaybackQueue) {
            header.BufferLength = bytes;  // the playback device plays what was recorded
            // Counted before Write, because the done message, and with it the decrement in
            // TMMAudioOut::BufferReady, can arrive before Write returns.
            out.FQueued.fetch_add(1, std::memory_order_acq_rel);
            const int r = Driver().Write(outHandle, header);
            if (r == MMSYSERR_NOERROR) return;
            out.FQueued.fetch_sub(1, std::memory_order_acq_rel);
            // Full length is restored before Fail, so the buffer can be recorded into again.
            header.BufferLength = Router().BufferBytes();
            Fail(TWaveKind::Out, r);
            return;
        }
        FBuffersDropped.fetch_add(1, std::memory_order_relaxed);  // the playback side fell behind
    }
    // Nothing to play it on (yet): the sound of this moment is dropped.
    header.BufferLength = Router().BufferBytes();
    // Any non-zero result from AddBuffer is an error and requests a stop.
    if (const int r = Driver().AddBuffer(Handle(), header)) Fail(TWaveKind::In, r);
}

// --- TMMAudioOut -----------------------------------------------------------------------

int TMMAudioOut::GetCaps(TWaveCaps& caps) { return Driver().GetDevCaps(TWaveKind::Out, DeviceID(), caps); }

// Runs on the playback thread: the played buffer leaves the queue count, is metered, gets its full
// length back and returns to recording unless stopping. With no recording handle open it fails as
// MMSYSERR_INVALHANDLE.
void TMMAudioOut::BufferReady(TWaveHeader& header) {
    std::lock_guard<std::mutex> lock(Lock());
    CountBuffer();
    FQueued.fetch_sub(1, std::memory_order_acq_rel);
    MeasureLevel(header.Data, std::min(header.BufferLength, Router().BufferBytes()));
    header.BufferLength = Router().BufferBytes();
    if (Stopping()) return;
    const TWaveHandle inHandle = Router().AudioIn().Handle();
    const int r = inHandle ? Driver().AddBuffer(inHandle, header) : MMSYSERR_INVALHANDLE;
    if (r) Fail(TWaveKind::In, r);
}

// --- TMMAudioRouter --------------------------------------------------------------------

TMMAudioRouter::TMMAudioRouter(TWaveDriver& driver, IMainThreadQueue& queue)
    : FDriver(driver), FMainThread(queue), FAudioIn(std::make_unique<TMMAudioIn>(*this)),
      FAudioOut(std::make_unique<TMMAudioOut>(*this)), FToken(std::make_shared<TToken>(TToken{this})) {}

TMMAudioRouter::~TMMAudioRouter() {
    Stop();
    if (Active()) {
        // A device refused to close for the whole stop time: it may still hold buffers
        // and post to its data thread's queue, so both stay allocated for it.
        for (auto& b : FBuffers) static_cast<void>(b.release());
        for (TMMAudioIO* side : {static_cast<TMMAudioIO*>(FAudioIn.get()), static_cast<TMMAudioIO*>(FAudioOut.get())})
            static_cast<void>(side->FDataThread.release());
    }
    // With the token gone, any StoppedByRequest still posted finds its weak pointer expired and
    // never reaches this router.
    FToken.reset();
}

// Any handle, data thread or buffer left counts as active, so a route that did not fully close
// still blocks a new Route.
bool TMMAudioRouter::Active() const {
    return FAudioIn->Handle() || FAudioOut->Handle() || FAudioIn->DataThread() || FAudioOut->DataThread() ||
           !FBuffers.empty();
}

bool TMMAudioRouter::IsRouteFormat(TPCMFormat format) {
    for (TPCMFormat f : RouteFormats)
        if (f == format) return true;
    return false;
}

uint32_t TMMAudioRouter::RateOf(TPCMFormat format) {
    TWaveFormatEx f;
    // Gives 0 for a format that FormatToWaveFormat cannot describe.
    return FormatToWaveFormat(format, f) ? f.SamplesPerSec : 0;
}

TPCMFormat TMMAudioRouter::RouteFormatOfRate(uint32_t rate) {
    // The first route format with that rate, or nonePCM when there is none.
    for (TPCMFormat f : RouteFormats)
        if (RateOf(f) == rate) return f;
    return nonePCM;
}

uint32_t TMMAudioRouter::BufferSizeOf(TPCMFormat format) {
    TWaveFormatEx f;
    if (!FormatToWaveFormat(format, f)) return RouteBufferSize;
    // 9.375 ms = 3 / 320 s.
    const uint32_t frames = (f.SamplesPerSec * 3 + 160) / 320;
    return frames * f.BlockAlign;
}

void TMMAudioRouter::Route(int aDeviceIn, int aDeviceOut, TPCMFormat aPCMFormat) {
    if (Active()) throw EWaveAudioInvalidOperation("The route is running already.");
    // FRun numbers each run, so a stop request posted for an earlier run is ignored.
    ++FRun;
    FStopRequested.store(false);
    FStopError.clear();
    // An unsupported format falls back to RouteFormat, and a negative device id leaves that side
    // out.
    FFormat = IsRouteFormat(aPCMFormat) ? aPCMFormat : RouteFormat;
    FBufferBytes = BufferSizeOf(FFormat);
    TWaveFormatEx format;
    FormatToWaveFormat(FFormat, format);
    try {
        if (aDeviceIn >= 0) StartIn(aDeviceIn, format);
        if (aDeviceOut >= 0) StartOut(aDeviceOut, format);
    } catch (const std::exception& e) {
        // Whatever had started is stopped again before the failure is rethrown as EAudioRouteBusy
        // with its cause.
        Stop();
        throw EAudioRouteBusy(e.what());
    }
}

void TMMAudioRouter::StartIn(int deviceID, const TWaveFormatEx& format) {
    FAudioIn->Open(std::make_unique<TAudioRouterProcessInDataThread>(*this), format, deviceID);
    const TWaveHandle h = FAudioIn->Handle();
    FBuffers.reserve(BufferCount);
    for (int i = 0; i < BufferCount; ++i) {
        auto buffer = std::make_unique<TRouteBuffer>();
        // Each buffer is stored in FBuffers before the driver sees it, so one that fails partway
        // through the loop is still owned and freed by Stop.
        buffer->Data.assign(FBufferBytes, 0);
        TWaveHeader& header = buffer->Header;
        header.Data = buffer->Data.data();
        header.BufferLength = FBufferBytes;
        FBuffers.push_back(std::move(buffer));
        RaiseOnWaveError(FDriver.PrepareHeader(h, header));
        header.User = reinterpret_cast<uintptr_t>(this);
        RaiseOnWaveError(FDriver.AddBuffer(h, header));
    }
    // Recording starts only after all BufferCount buffers are queued.
    RaiseOnWaveError(FDriver.Start(h));
}

void TMMAudioRouter::StartOut(int deviceID, const TWaveFormatEx& format) {
    FAudioOut->Open(std::make_unique<TAudioRouterProcessOutDataThread>(*this), format, deviceID);
    // Playback gets no buffers of its own; it plays only the recorded buffers passed to it.
    RaiseOnWaveError(FDriver.Start(FAudioOut->Handle()));
}

bool TMMAudioRouter::Stop() {
    // Returns true at once when nothing is running.
    FStopError.clear();
    if (!Active()) return true;
    TMMAudioIO* const sides[] = {FAudioOut.get(), FAudioIn.get()};  // playback first
    for (TMMAudioIO* side : sides) side->SetStopping(true);
    // Once each side's lock has been taken, every buffer handler that started before
    // has finished and every later one sees Stopping: no buffer changes sides any more.
    for (TMMAudioIO* side : sides) std::lock_guard<std::mutex> barrier(side->Lock());

    std::string errors;
    auto note = [&errors](const std::exception& e) {
        if (!errors.empty()) errors += " ";
        errors += e.what();
    };
    // Errors are collected rather than thrown, so the second side is still reset and closed when
    // the first one fails.
    for (TMMAudioIO* side : sides) {
        try {
            side->Reset();
        } catch (const std::exception& e) {  // from a level receiver
            note(e);
        }
        try {
            side->Close(TClock::now() + FStopTimeout);
        } catch (const std::exception& e) {
            note(e);
        }
    }
    // Buffers are freed only when both handles are gone, since an open device may still hold them.
    if (!FAudioIn->Handle() && !FAudioOut->Handle()) FreeBuffers();
    // FStopError keeps the joined messages for the caller; the return value tells only whether
    // there were any.
    FStopError = errors;
    return errors.empty();
}

void TMMAudioRouter::FreeBuffers() {
    while (!FBuffers.empty()) FBuffers.pop_back();
}

void TMMAudioRouter::RequestStop(const std::string& reason) {
    // Callable from a data thread. Both sides stop moving buffers at once, and the exchange lets
    // only the first request of a run post a stop.
    FAudioIn->SetStopping(true);
    FAudioOut->SetStopping(true);
    if (FStopRequested.exchange(true)) return;
    std::weak_ptr<TToken> token = FToken;
    const uint64_t run = FRun;
    FMainThread.Post([token, run, reason] {
        // The post carries the run number and a weak token, so it does nothing once the router is
        // gone or a new run has begun.
        if (auto t = token.lock()) t->Router->StoppedByRequest(run, reason);
    });
}

void TMMAudioRouter::StoppedByRequest(uint64_t run, const std::string& reason) {
    // A request from an earlier run, or one that arrives after the route has already stopped, is
    // ignored.
    if (run != FRun || !Active()) return;
    Stop();
    if (OnStopped) {
        auto onStopped = OnStopped;  // the receiver may free this router
        onStopped(*this, reason);
    }
}

// --- TRouteInfo ------------------------------------------------------------------------

TRouteInfo::TRouteInfo(TWaveDriver& driver, IMainThreadQueue& queue)
    : FRouter(std::make_unique<TMMAudioRouter>(driver, queue)) {}

TRouteInfo::~TRouteInfo() {
    // The route is stopped before the router is freed; the router's own destructor then decides
    // whether anything must stay allocated.
    FRouter->Stop();
    FRouter.reset();
}
