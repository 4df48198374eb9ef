// Routes at full quality on the private sound server: a 6 kHz tone played into one
// virtual device of 48,000 samples per second arrives at the other through a route of
// 48,000 samples per second, and cannot through one of 8,000 (which carries nothing above
// 4 kHz). What the target plays is recorded from its monitor and the tone's strength is
// measured there; only content is compared, and every wait is for a condition.
#include "PulseFixture.h"
#include "audio/MMAudioRouter.h"
#include "platform/PulseWaveDriver.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

constexpr const char* HqSource = "brevanta_hq_src";
constexpr const char* HqTarget = "brevanta_hq_dst";
constexpr int Rate = 48000;

// The strongest amplitude of Frequency in windows of 0.1 s of the left channel.
double ToneAmplitude(const std::string& raw, double frequency) {
    const size_t frames = raw.size() / 4, window = Rate / 10;
    const double w = 2 * M_PI * frequency / Rate, coeff = 2 * std::cos(w);
    double best = 0;
    for (size_t start = 0; start + window <= frames; start += window) {
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < window; ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + 4 * (start + i);
            const double x = int16_t(uint16_t(p[0] | (p[1] << 8)));
            const double s = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        best = std::max(best, 2 * std::sqrt(std::max(power, 0.0)) / double(window));
    }
    return best;
}

TEST(RouteQuality, A6kHzToneArrivesAt48000SamplesASecondAndNotAt8000) {
    std::vector<std::string> modules;
    for (const char* sink : {HqSource, HqTarget}) {
        std::string out;
        ASSERT_EQ(PulseDaemon().Pactl(std::string("load-module module-null-sink sink_name=") + sink +
                                          " rate=48000 format=s16le channels=2",
                                      &out),
                  0)
            << out;
        modules.push_back(out.substr(0, out.find_last_not_of(" \n") + 1));
    }
    struct TUnload {
        std::vector<std::string>& Modules;
        ~TUnload() {
            for (const auto& m : Modules) PulseDaemon().Pactl("unload-module " + m);
        }
    } unload{modules};

    TPulseWaveDriver driver{PulseDaemon().Server()};
    TMainThreadLoop loop;
    const int source = FindDevice(driver, TWaveKind::In, std::string(HqSource) + ".monitor");
    const int target = FindDevice(driver, TWaveKind::Out, HqTarget);
    ASSERT_GE(source, 0);
    ASSERT_GE(target, 0);
    qntest::TTempDir dir("brv-quality");
    {
        // Three seconds of a 6 kHz tone at half scale.
        std::ofstream f(dir / "tone.raw", std::ios::binary);
        for (int i = 0; i < 3 * Rate; ++i) {
            const auto s = int16_t(16000 * std::sin(2 * M_PI * 6000.0 * i / Rate));
            const char frame[4] = {char(s & 0xFF), char((s >> 8) & 0xFF), char(s & 0xFF), char((s >> 8) & 0xFF)};
            f.write(frame, 4);
        }
    }
    struct {
        TPCMFormat Format;
        bool Arrives;
    } cases[] = {{Stereo16bit48000Hz, true}, {Stereo16bit8000Hz, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(PCMFormatName(c.Format));
        TMMAudioRouter router(driver, loop);
        router.Route(source, target, c.Format);
        EXPECT_EQ(router.Format(), c.Format);
        EXPECT_EQ(router.BufferBytes(), c.Format == Stereo16bit48000Hz ? 1800u : 300u);
        ASSERT_TRUE(loop.RunUntil([&] { return router.AudioOut().BuffersDone() >= 10; }, 20s));
        const std::string rec = dir / "rec.raw";
        std::filesystem::remove(rec);
        qntest::TChildProcess recorder({"/usr/bin/pacat", "--record", std::string("--device=") + HqTarget + ".monitor",
                                        "--format=s16le", "--rate=48000", "--channels=2", "--raw", rec},
                                       {}, {}, dir / "rec.log");
        ASSERT_TRUE(loop.RunUntil([&] { return std::filesystem::exists(rec) && std::filesystem::file_size(rec) > 0; }, 20s))
            << qntest::ReadFile(dir / "rec.log");
        qntest::TChildProcess player({"/usr/bin/pacat", "--playback", std::string("--device=") + HqSource,
                                      "--format=s16le", "--rate=48000", "--channels=2", "--raw", dir / "tone.raw"},
                                     {}, {}, dir / "play.log");
        ASSERT_TRUE(loop.RunUntil([&] { return !player.Running(); }, 60s));
        EXPECT_EQ(player.Wait(1s), 0) << qntest::ReadFile(dir / "play.log");
        // Half a second more of what the route plays, then the recorder stops.
        const auto recorded = std::filesystem::file_size(rec);
        ASSERT_TRUE(loop.RunUntil([&] { return std::filesystem::file_size(rec) >= recorded + Rate * 4 / 2; }, 30s));
        recorder.Signal(SIGINT);
        recorder.Wait(10s);
        EXPECT_TRUE(router.Stop()) << router.StopError();
        const double amplitude = ToneAmplitude(qntest::ReadFile(rec), 6000);
        if (c.Arrives)
            EXPECT_GT(amplitude, 8000) << "the tone should pass";
        else
            EXPECT_LT(amplitude, 800) << "the tone should not pass";
    }
}

}  // namespace
