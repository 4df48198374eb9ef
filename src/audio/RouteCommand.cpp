/*
 * Runs two command-line commands: one lists the audio devices, the other routes one recording
 * device to one playback device until the caller's stop flag is set or the route stops by itself.
 * RunRouteCommand checks the arguments with ParseRouteArgs and resolves both device words through
 * FindDevice. It then starts a TMMAudioRouter on a local TMainThreadLoop and runs that loop as the
 * route's main thread, so the level timers and stop requests are handled here. Bad arguments and
 * unknown devices return ExitUsage; audio failures return ExitFailed. Each command has an overload
 * that makes a TPulseWaveDriver for that one call.
 */
#include "audio/RouteCommand.h"

#include "audio/MMAudioRouter.h"
#include "audio/WaveIO.h"
#include "common/SysUtils.h"
#include "platform/PulseWaveDriver.h"

#include <chrono>

const char* const RouteCommandUsage = "Usage: brevanta --route REC PLAY [--volume N] [--rate 8000|44100|48000]";

namespace {

// The process exit codes: 0 on success, 1 when the audio system failed or the route stopped by
// itself, 2 for bad arguments or an unknown device.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Volume and Format keep their defaults, 100 % and RouteFormat, when the switch is not given.
struct TRouteArgs {
    std::string Rec, Play;
    int Volume = 100;
    TPCMFormat Format = TMMAudioRouter::RouteFormat;
};

// A whole non-negative decimal number, or -1.
int WholeNumber(const std::string& s) {
    // At most six digits are read, so the largest accepted value, 999999, cannot overflow int. A
    // sign or any other character gives -1, so "-5" and "+5" are not numbers.
    if (s.empty() || s.size() > 6) return -1;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The route format of a rate ("48000"), or nonePCM.
TPCMFormat RouteFormatOfRate(const std::string& rate) {
    const int n = WholeNumber(rate);
    return n < 0 ? nonePCM : TMMAudioRouter::RouteFormatOfRate(uint32_t(n));
}

// Empty when the arguments are good, else what is wrong with them.
std::string ParseRouteArgs(const std::vector<std::string>& args, TRouteArgs& parsed) {
    std::vector<std::string> devices;
    bool haveVolume = false, haveRate = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string value;
        // Both "--rate 48000" and "--rate=48000" are accepted. A bare "--rate=" has only 7
        // characters, so it is not handled here and ends up as an unknown switch below.
        if (SameText(a, "--rate") || (a.size() > 7 && SameText(a.substr(0, 7), "--rate="))) {
            if (SameText(a, "--rate")) {
                if (i + 1 >= args.size()) return "--rate needs 8000, 44100 or 48000";
                value = args[++i];
            } else {
                value = a.substr(7);
            }
            // The duplicate check comes after the value is taken, so a second --rate is reported
            // as given twice even when its value is bad.
            if (haveRate) return "--rate is given twice";
            haveRate = true;
            parsed.Format = RouteFormatOfRate(value);
            if (parsed.Format == nonePCM) return "--rate needs 8000, 44100 or 48000, not \"" + value + "\"";
            continue;
        }
        if (SameText(a, "--volume")) {
            if (i + 1 >= args.size()) return "--volume needs a number from 0 to 100";
            value = args[++i];
        } else if (a.size() > 9 && SameText(a.substr(0, 9), "--volume=")) {
            value = a.substr(9);
        } else if (a.size() > 1 && a[0] == '-' && WholeNumber(a.substr(1)) < 0) {
            return "unknown switch \"" + a + "\"";
        } else {
            devices.push_back(a);
            continue;
        }
        if (haveVolume) return "--volume is given twice";
        haveVolume = true;
        // WholeNumber gives -1 for anything that is not digits, so "abc" fails the same range
        // check as "150".
        parsed.Volume = WholeNumber(value);
        if (parsed.Volume < 0 || parsed.Volume > 100)
            return "--volume needs a number from 0 to 100, not \"" + value + "\"";
    }
    // Device words may stand before, between or after the switches. The first one names the
    // recording device and the second the playback device.
    if (devices.size() != 2) return "give one recording device and one playback device";
    parsed.Rec = devices[0];
    parsed.Play = devices[1];
    return {};
}

// The device number that Word names, or -1 (Why says why).
int FindDevice(TWaveDriver& driver, TWaveKind kind, const std::string& word, std::string& why) {
    const char* what = kind == TWaveKind::In ? "recording device" : "playback device";
    const int count = driver.NumDevs(kind);
    const int number = WholeNumber(word);
    // A word of digits only is a device number and is never matched against names. With 2 devices,
    // "1" is the second device and "5" gives "there are 2".
    if (number >= 0) {
        if (number < count) return number;
        why = std::string("there is no ") + what + " " + word + " (there " +
              (count == 1 ? "is 1" : "are " + std::to_string(count)) + ")";
        return -1;
    }
    std::vector<int> byIdent, byName;
    // Devices whose capabilities cannot be read are skipped. An exact Ident match wins over a
    // SameText match of ProductName, and name matches are used only when no Ident matches. Two
    // matches of the chosen kind are refused as ambiguous.
    for (int i = 0; i < count; ++i) {
        TWaveCaps caps;
        if (driver.GetDevCaps(kind, i, caps) != MMSYSERR_NOERROR) continue;
        if (caps.Ident == word) byIdent.push_back(i);
        if (SameText(caps.ProductName, word)) byName.push_back(i);
    }
    const std::vector<int>& found = byIdent.empty() ? byName : byIdent;
    if (found.size() == 1) return found[0];
    why = found.empty() ? std::string("there is no ") + what + " named \"" + word + "\""
                        : std::string("more than one ") + what + " is named \"" + word + "\"; give its number";
    return -1;
}

std::string DeviceName(TWaveDriver& driver, TWaveKind kind, int number) {
    TWaveCaps caps;
    // Falls back to the number itself when the capabilities cannot be read, so the start message
    // always names something.
    if (driver.GetDevCaps(kind, number, caps) != MMSYSERR_NOERROR) return std::to_string(number);
    return caps.ProductName;
}

}  // namespace

int RunListDevicesCommand(TWaveDriver& driver, std::ostream& out, std::ostream& err) {
    const std::string text = FormatDeviceCatalogue(driver);
    const std::string error = driver.CatalogueError();
    if (!error.empty()) {
        // The lists themselves are empty then; the reason is what matters.
        out << text.substr(0, text.find("Error: "));
        err << "brevanta: " << error << "\n";
        return ExitFailed;
    }
    out << text;
    return ExitOk;
}

int RunListDevicesCommand(std::ostream& out, std::ostream& err) {
    TPulseWaveDriver driver;
    return RunListDevicesCommand(driver, out, err);
}

int RunRouteCommand(TWaveDriver& driver, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err, const std::atomic<bool>& stop) {
    TRouteArgs parsed;
    if (std::string why = ParseRouteArgs(args, parsed); !why.empty()) {
        err << "brevanta --route: " << why << "\n" << RouteCommandUsage << "\n";
        return ExitUsage;
    }
    // The catalogue error is reported as the reason only when there is no recording device at all.
    // Otherwise the devices are looked up, and a missing one is reported by its word.
    if (driver.NumDevs(TWaveKind::In) == 0 && !driver.CatalogueError().empty()) {
        err << "brevanta --route: " << driver.CatalogueError() << "\n";
        return ExitFailed;
    }
    std::string why;
    const int rec = FindDevice(driver, TWaveKind::In, parsed.Rec, why);
    // The playback device is looked up only when the recording one was found, so Why holds the
    // first failure.
    const int play = rec < 0 ? -1 : FindDevice(driver, TWaveKind::Out, parsed.Play, why);
    if (rec < 0 || play < 0) {
        err << "brevanta --route: " << why << "\nThe devices are listed by brevanta --list-devices.\n";
        return ExitUsage;
    }

    // This loop is the route's main thread: the router's level timers and its OnStopped call after
    // a device failure run only while RunUntil below is running.
    TMainThreadLoop loop;
    TMMAudioRouter router(driver, loop);
    std::string stoppedBecause;
    // A device failure does not end the command by itself. The reason is kept here, and it ends
    // the loop through done.
    router.OnStopped = [&stoppedBecause](TMMAudioRouter&, const std::string& reason) { stoppedBecause = reason; };
    // The volume is set before Route and applies to the recording side, which scales each buffer
    // before it is written to playback.
    router.AudioIn().SetVolume(parsed.Volume);
    try {
        router.Route(rec, play, parsed.Format);
    } catch (const EAudioRouteBusy& e) {
        err << "brevanta --route: " << e.what() << " (" << e.Cause() << ")\n";
        return ExitFailed;
    } catch (const std::exception& e) {
        err << "brevanta --route: " << e.what() << "\n";
        return ExitFailed;
    }
    out << "Routing \"" << DeviceName(driver, TWaveKind::In, rec) << "\" to \""
        << DeviceName(driver, TWaveKind::Out, play) << "\" at " << parsed.Volume << " %, "
        << TMMAudioRouter::RateOf(parsed.Format) << " samples a second. Press Ctrl+C to stop."
        << std::endl;
    // Route was given a recording device, so the recording side's data thread exists here.
    // Priority waits until that thread has set its scheduling.
    if (const TThreadPriority p = router.AudioIn().DataThread()->Priority(); p != TThreadPriority::Realtime)
        out << "The system grants no real-time scheduling here: the sound threads run at " << ThreadPriorityText(p)
            << " priority, and a busy machine may break the sound up." << std::endl;

    auto done = [&] { return stop.load() || !stoppedBecause.empty(); };
    // RunUntil is called again until it returns true, that is, until the caller's stop flag is set
    // or OnStopped has stored a reason.
    while (!loop.RunUntil(done, std::chrono::hours(1), std::chrono::milliseconds(50))) {
    }
    // A route stopped by request has already been stopped on this loop, so Stop is not called
    // here. The router's destructor stops it again on return, and Stop is idempotent.
    if (!stoppedBecause.empty()) {
        err << "brevanta --route: the route stopped: " << stoppedBecause << "\n";
        return ExitFailed;
    }
    if (!router.Stop()) {
        err << "brevanta --route: " << router.StopError() << "\n";
        return ExitFailed;
    }
    out << "Route stopped." << std::endl;
    return ExitOk;
}

int RunRouteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    const std::atomic<bool>& stop) {
    TPulseWaveDriver driver;
    return RunRouteCommand(driver, args, out, err, stop);
}
