// The text comparison window on Qt's offscreen platform: loads two files, compares them
// and paints the first screen, and prints the time of each step and the peak memory.
//   textdiff_bench FILE1 FILE2
#include "diff/forms/DiffControl.h"
#include "diff/forms/TextDiffForm.h"

#include <QApplication>
#include <QLabel>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: textdiff_bench FILE1 FILE2\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TTextDiffMainForm form;
    form.SettingsKey = "Software\\Quennick\\TextDiffBench";
    form.resize(1280, 900);
    form.show();
    QApplication::processEvents();
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto t0 = Clock::now();
    if (!form.LoadFile(1, argv[1]) || !form.LoadFile(2, argv[2])) return 1;
    const auto t1 = Clock::now();
    if (!form.Compare()) return 1;
    const auto t2 = Clock::now();
    form.repaint();
    form.Left->viewport()->repaint();
    form.Right->viewport()->repaint();
    form.Map->repaint();
    const auto t3 = Clock::now();
    // Scrolling: a page down a hundred times, each repainted.
    for (int i = 0; i < 100; ++i) {
        form.Left->SetTopRow(form.Left->TopRow() + form.Left->VisibleRows());
        form.Left->viewport()->repaint();
        form.Right->viewport()->repaint();
    }
    const auto t4 = Clock::now();
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("rows=%d changes=%d load_ms=%.1f compare_ms=%.1f paint_ms=%.1f total_ms=%.1f scroll_page_ms=%.2f "
                "peak_mib=%.1f\n",
                form.Left->Lines.Count(), form.ChangeCount(), ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), ms(t3 - t0),
                ms(t4 - t3) / 100, ru.ru_maxrss / 1024.0);
    form.SaveSettings();
    return 0;
}
