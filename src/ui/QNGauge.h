// The tool windows' progress gauge: a painted bar with its percentage, over a stack of
// nested ranges, so that an operation inside another (a copy inside a sync) shows its own
// progress and gives the outer one back when it ends.
//
//   PushRange(maximum, progress)  a new range 0..maximum at progress; the gauge shows
//   PopRange()                    the range before comes back; none left: the gauge hides
//   AddProgress(delta)            advances the top range; beyond its end the value wraps
//                                 round to the other end (a search does not know its end)
//
// The gauge is repainted only when the percentage it shows changes, so a million small
// steps cost a hundred paints.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class TQNGauge : public QWidget {
    Q_OBJECT
public:
    explicit TQNGauge(QWidget* parent = nullptr);

    void PushRange(int64_t maximum, int64_t progress);
    void PopRange();
    void AddProgress(int64_t delta);

    // The top range's percentage (0..100), and how many ranges are stacked.
    int Percent() const { return FPercent; }
    int Depth() const { return int(FRanges.size()); }
    int64_t Progress() const { return FRanges.empty() ? 0 : FRanges.back().Progress; }
    // How often the gauge asked to be repainted (for tests).
    int Repaints() const { return FRepaints; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TRange {
        int64_t Maximum, Progress;
    };
    void Changed();
    std::vector<TRange> FRanges;
    int FPercent = 0;
    int FRepaints = 0;
};
