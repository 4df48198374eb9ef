/*
 * Keeps a stack of ranges, each a maximum and a progress, and paints the top one as a style-drawn
 * progress bar with its percentage. PushRange, PopRange and AddProgress change the stack and then
 * call Changed, which recomputes the percentage and repaints only when it differs from the shown
 * one.
 */
#include "ui/QNGauge.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

TQNGauge::TQNGauge(QWidget* parent) : QWidget(parent) { hide(); }

QSize TQNGauge::sizeHint() const { return {200, fontMetrics().height() + 6}; }

void TQNGauge::PushRange(int64_t maximum, int64_t progress) {
    FRanges.push_back({std::max<int64_t>(maximum, 0), 0});
    AddProgress(progress);
    Changed();
    show();
}

void TQNGauge::PopRange() {
    if (!FRanges.empty()) FRanges.pop_back();
    if (FRanges.empty()) {
        hide();
        return;
    }
    Changed();
}

void TQNGauge::AddProgress(int64_t delta) {
    if (FRanges.empty()) return;
    TRange& r = FRanges.back();
    const int64_t span = r.Maximum + 1;
    // Wraps within 0..Maximum: with Maximum 9, 8 + 5 gives 3 and 2 - 5 gives 7; the added span
    // makes negative remainders positive.
    r.Progress = ((r.Progress + delta) % span + span) % span;
    Changed();
}

void TQNGauge::Changed() {
    const TRange* r = FRanges.empty() ? nullptr : &FRanges.back();
    const int percent = !r || r->Maximum <= 0 ? 0 : int(r->Progress * 100 / r->Maximum);
    if (percent == FPercent) return;
    FPercent = percent;
    ++FRepaints;
    update();
}

void TQNGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.minimum = 0;
    option.maximum = 100;
    option.progress = FPercent;
    option.text = QString::number(FPercent) + "%";
    option.textVisible = true;
    option.textAlignment = Qt::AlignCenter;
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
}
