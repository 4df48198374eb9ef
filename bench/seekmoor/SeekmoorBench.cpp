// The search window on Qt's offscreen platform: how it keeps answering during a large
// search, how soon Stop takes effect, and how a result list of a million rows is shown,
// sorted and scrolled. Prints "name=value" figures.
//   seekmoor_bench FOLDER ROWS
#include "search/forms/FindFilesForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest time the event loop went without running a zero-delay timer while a search
// ran: what a user waits at most for a click to be answered.
struct TGapWatch {
    QTimer Timer;
    Clock::time_point Last = Clock::now();
    double MaxGap = 0;
    int Ticks = 0;
    explicit TGapWatch(TFormFindFiles& form) {
        QObject::connect(&Timer, &QTimer::timeout, [this, &form] {
            const auto now = Clock::now();
            if (form.Searching()) {
                MaxGap = std::max(MaxGap, Ms(now - Last));
                ++Ticks;
            }
            Last = now;
        });
        Timer.start(0);
    }
};

void Prepare(TFormFindFiles& form, const std::string& folder, bool refresh) {
    form.EditDirectory->setCurrentText(QString::fromStdString(folder));
    form.EditFilter->setCurrentText("*");
    form.EditFileNameRegExpr->setCurrentText("");
    form.EditTextInFile->setCurrentText("");
    form.CheckSubFolders->setChecked(true);
    form.CheckClearDatabase->setChecked(true);
    form.CheckRefreshResults->setChecked(refresh);
    for (QCheckBox* c : {form.CheckAllFolders, form.CheckIncludeFolder, form.CheckContainingFolders})
        c->setChecked(false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seekmoor_bench FOLDER ROWS\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::string folder = argv[1];
    const int rows = std::atoi(argv[2]);
    TFormFindFiles form;
    form.resize(1280, 900);
    form.show();
    QApplication::processEvents();

    // A whole search, with and without the rows shown as they come.
    for (bool refresh : {false, true}) {
        Prepare(form, folder, refresh);
        TGapWatch watch(form);
        const auto t0 = Clock::now();
        if (!form.SearchNow()) return 1;
        std::printf("search%s_ms=%.1f search%s_rows=%d search%s_max_gap_ms=%.1f\n", refresh ? "_refresh" : "",
                    Ms(Clock::now() - t0), refresh ? "_refresh" : "", form.Results().rowCount(),
                    refresh ? "_refresh" : "", watch.MaxGap);
    }

    // Stop a quarter of a second into the search: the time from the click to the search's end.
    Prepare(form, folder, false);
    Clock::time_point clicked{};
    QTimer::singleShot(250, &form, [&] {
        clicked = Clock::now();
        form.ButtonStop->click();
    });
    if (!form.SearchNow()) return 1;
    if (clicked == Clock::time_point{}) std::printf("stop_ms=-1 stopped_rows=%d\n", form.Results().rowCount());
    else std::printf("stop_ms=%.1f stopped_rows=%d\n", Ms(Clock::now() - clicked), form.Results().rowCount());

    // A result list of ROWS rows: shown, sorted by each column, scrolled.
    TQNMemIniFile& db = form.Database();
    db.Clear();
    TQNStringList& names = db.GetSection("Results");
    TQNStringList& infos = db.GetSection("Results\"FileInfo");
    db.GetSection("Results\"Comment");
    for (int i = 0; i < rows; ++i) {
        TFileInfoRec info;
        info.Time = DosDateTimeFromUnix(1600000000 + int64_t(i) * 7919 % 100000000);
        info.Size = (int64_t(i) * 104729) % 1000000;
        info.Attributes = faArchive;
        names.Add("/data/folder" + std::to_string(i % 1000) + "/file" + std::to_string(int64_t(i) * 7919 % rows) + ".txt");
        infos.Add(info.ToHex());
    }
    auto t0 = Clock::now();
    form.Results().Assign(names, &infos, nullptr);
    QApplication::processEvents();
    form.Grid->viewport()->repaint();
    std::printf("show_%d_ms=%.1f\n", rows, Ms(Clock::now() - t0));
    for (int column : {0, 1, 2}) {
        t0 = Clock::now();
        form.Grid->sortByColumn(column, Qt::AscendingOrder);
        form.Grid->viewport()->repaint();
        std::printf("sort_col%d_ms=%.1f\n", column, Ms(Clock::now() - t0));
    }
    t0 = Clock::now();
    QScrollBar* bar = form.Grid->verticalScrollBar();
    for (int i = 0; i < 100; ++i) {
        bar->setValue(int(int64_t(bar->maximum()) * i / 99));
        form.Grid->viewport()->repaint();
    }
    std::printf("scroll_100_jumps_ms=%.1f\n", Ms(Clock::now() - t0));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_mib=%.1f\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
