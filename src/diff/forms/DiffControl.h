// The viewer of the text comparison window: the rows of a TDiffLines with a gutter of line
// numbers, each row in its kind's colour, the characters that differ from the partner
// viewer's row marked within modified rows, and a focused block (a run of rows of one
// changed kind) in merge mode. Only the visible rows are painted, so a million rows scroll
// as freely as ten.
//
// Keys: Page Up/Down a page, Home/End the first/last row, Left/Right a horizontal step,
// Up/Down a row; with focus rectangles on, Up/Down first move the focused block to the
// previous/next visible block of changed rows.
#pragma once

#include "diff/DiffLines.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>

#include <functional>

class TDiffControl : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TDiffControl(QWidget* parent = nullptr);

    TDiffLines Lines;
    // Call after changing Lines: ranges and the widest row are taken anew.
    void LinesChanged();

    bool UseFocusRect = false;
    void SetMaxLineNum(int number);  // sets the gutter's digit count
    int GutterDigits() const { return FDigits; }
    // The colour of kinds 1..3 (0: the control's own).
    QColor KindColor[4];
    void SetBaseColor(const QColor& c);
    // A viewer whose row r is compared with this one's row r (the other file).
    TDiffControl* Partner = nullptr;

    int TopRow() const;
    void SetTopRow(int row);
    int HOffset() const;
    void SetHOffset(int pixels);
    int RowHeight() const;
    int VisibleRows() const;

    // The focused block [FocusStart, FocusEnd); empty when FocusStart == FocusEnd.
    int FocusStart = 0, FocusEnd = 0;
    bool HasFocusedBlock() const { return FocusEnd > FocusStart; }
    // Focuses the run of rows of Row's kind around it (a changed row), or clears the focus.
    void FocusRunAt(int row);

    std::function<void()> OnScroll;
    std::function<void(const QString& file)> OnDropFile;
    std::function<void()> OnDblClick;
    std::function<void()> OnFocusChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int GutterWidth() const;
    void UpdateRanges();
    // Down/Up in merge mode: the next/previous visible block of changed rows; false when none.
    bool MoveFocusDown();
    bool MoveFocusUp();
    int FDigits = 1;
    int FWidestChars = 0;
};

// The difference map: a picture as high as the screen, one 2-pixel line in the row's kind
// colour at row * (height / rows) for every changed row, shown stretched to the strip.
class TDiffMap : public QWidget {
    Q_OBJECT
public:
    explicit TDiffMap(QWidget* parent = nullptr);
    void Rebuild(const TDiffControl& viewer);
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FPicture;
};

// Beside the map: a black 2-pixel line at the middle of the shown rows.
class TDiffMarker : public QWidget {
    Q_OBJECT
public:
    explicit TDiffMarker(QWidget* parent = nullptr);
    const TDiffControl* Viewer = nullptr;
    // The marker's y within a strip of Height pixels.
    int MarkerY(int height) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
