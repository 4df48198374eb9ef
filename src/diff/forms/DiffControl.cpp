/*
 * Draws a diff viewer that paints only the rows of Lines from the vertical scroll value down to
 * the viewport's bottom, and two helper strips, a difference map and a position marker. The
 * vertical scroll bar counts rows and the horizontal one counts pixels, so UpdateRanges must run
 * again whenever the row count, widest row, font, gutter or viewport size changes; LinesChanged,
 * SetMaxLineNum and resizeEvent do this. Scrolling calls OnScroll and focus-block changes call
 * OnFocusChange, which lets an owner keep partner viewers in step. TDiffMap samples a viewer's row
 * kinds into a screen-high image, and TDiffMarker reads the viewer's TopRow and VisibleRows to
 * place its line.
 */
#include "diff/forms/DiffControl.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QUrl>

#include <algorithm>

namespace {

// Tabs to the next multiple of 8 columns; Column is where Text starts.
QString ExpandTabs(const QString& text, int column = 0) {
    if (!text.contains('\t')) return text;
    QString out;
    for (QChar c : text) {
        if (c == '\t') {
            // The tab fills up to the next multiple of 8, counted from the row's start. With
            // column 3 and "ab" already out, 8 - 5 % 8 gives 3 spaces, so the next character lands
            // at column 8. A tab already on a multiple of 8 gets a full 8 spaces.
            const int spaces = 8 - (column + int(out.size())) % 8;
            out += QString(spaces, ' ');
        } else {
            out += c;
        }
    }
    return out;
}

// Converts exactly the view's bytes, so a view that is not NUL-terminated converts no further than
// its own length.
QString Utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

TDiffControl::TDiffControl(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Both the area and its viewport accept drops, so a drag over the visible rows reaches
    // dragEnterEvent and dropEvent.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Index 0 is the background and indexes 1..3 are the kinds' colours. paintEvent and TDiffMap
    // clamp higher kinds to index 3.
    KindColor[0] = palette().color(QPalette::Base);
    KindColor[1] = QColor(0x66, 0x66, 0xFF);  // $00FF6666 in blue-green-red order
    KindColor[2] = QColor(0x00, 0xFF, 0x00);
    KindColor[3] = QColor(0xFF, 0x66, 0x66);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The vertical value is a row index, so one step is one row. The horizontal value is in
    // pixels, so one step is 16 pixels.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(16);
}

void TDiffControl::SetBaseColor(const QColor& c) {
    KindColor[0] = c;
    viewport()->update();
}

void TDiffControl::SetMaxLineNum(int number) {
    int digits = 1;
    // Counts decimal digits: 1234 becomes 123, then 12, then 1, which gives 4. Zero and negative
    // numbers give 1.
    for (int n = std::max(number, 0); n >= 10; n /= 10) ++digits;
    FDigits = digits;
    UpdateRanges();
    viewport()->update();
}

void TDiffControl::LinesChanged() {
    int widest = 0;
    // Measures each row in bytes before tabs are expanded. UpdateRanges multiplies this by the
    // average character width to estimate the horizontal range.
    for (int r = 0; r < Lines.Count(); ++r) widest = std::max(widest, int(Lines.Text(r).size()));
    FWidestChars = widest;
    // A focused block that now reaches past the last row is dropped; a block still inside the rows
    // is kept as it is.
    if (FocusEnd > Lines.Count()) FocusStart = FocusEnd = 0;
    UpdateRanges();
    viewport()->update();
}

int TDiffControl::RowHeight() const { return fontMetrics().height() + 1; }

// Never below 1, so paging and the scroll range always move by at least one row.
int TDiffControl::VisibleRows() const { return std::max(1, viewport()->height() / RowHeight()); }

// Room for FDigits zero-widths plus 10 pixels; paintEvent right-aligns the numbers 4 pixels short
// of the gutter's edge.
int TDiffControl::GutterWidth() const { return fontMetrics().horizontalAdvance('0') * FDigits + 10; }

int TDiffControl::TopRow() const { return verticalScrollBar()->value(); }

void TDiffControl::SetTopRow(int row) { verticalScrollBar()->setValue(row); }

int TDiffControl::HOffset() const { return horizontalScrollBar()->value(); }

void TDiffControl::SetHOffset(int pixels) { horizontalScrollBar()->setValue(pixels); }

void TDiffControl::UpdateRanges() {
    // The maximum is the row count less one page, so the last page fills the view. For example,
    // 100 rows with 30 visible give the range 0..70.
    verticalScrollBar()->setRange(0, std::max(0, Lines.Count() - VisibleRows()));
    verticalScrollBar()->setPageStep(VisibleRows());
    const int textWidth = FWidestChars * fontMetrics().averageCharWidth() + 8;
    // Scrolls the estimated text width past the space right of the gutter; text narrower than that
    // space gives a range of 0..0.
    horizontalScrollBar()->setRange(0, std::max(0, textWidth - (viewport()->width() - GutterWidth())));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width() - GutterWidth()));
}

void TDiffControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateRanges();
}

// The deltas are ignored because paintEvent reads TopRow and HOffset directly, so repainting the
// whole viewport is enough.
void TDiffControl::scrollContentsBy(int, int) {
    viewport()->update();
    if (OnScroll) OnScroll();
}

void TDiffControl::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const int rowHeight = RowHeight(), gutter = GutterWidth();
    const int top = TopRow(), width = viewport()->width();
    const QFontMetrics fm = fontMetrics();
    p.fillRect(viewport()->rect(), KindColor[0]);
    p.fillRect(QRect(0, 0, gutter, viewport()->height()), hasFocus() ? QColor(0xD9, 0xD9, 0xD9) : QColor(0xC0, 0xC0, 0xC0));
    // Spans within rows are marked only when the partner has the same row count, because row r of
    // each side must be the same aligned pair.
    const bool pairs = Partner != nullptr && Partner->Lines.Count() == Lines.Count();
    // Stops at the last row or at the viewport's bottom, so the cost grows with the visible rows
    // and not with the file.
    for (int r = top, y = 0; r < Lines.Count() && y < viewport()->height(); ++r, y += rowHeight) {
        const int kind = Lines.Kind(r);
        const QRect row(gutter, y, width - gutter, rowHeight);
        if (kind != rkUnchanged) p.fillRect(row, KindColor[std::min(kind, 3)]);
        // Rows numbered 0 get no number.
        if (const int number = Lines.Number(r); number > 0) {
            p.setPen(palette().color(QPalette::Text));
            p.drawText(QRect(0, y, gutter - 4, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                       QString("%1").arg(number, FDigits, 10, QChar('0')));
        }
        const std::string_view text = Lines.Text(r);
        // An empty row has already been coloured, so nothing is left to draw for it.
        if (text.empty()) continue;
        p.save();
        // The clip keeps long or scrolled text out of the gutter and out of the neighbouring rows.
        p.setClipRect(row);
        const int x0 = gutter + 4 - HOffset();
        if (kind == rkModified && pairs) {
            // The characters that differ from the other file's row, marked within the row.
            const std::string_view other = Partner->Lines.Text(r);
            // Begin and EndA index this row's bytes; only this side's end is used here.
            const TDifferingSpan s = DifferingSpan(text, other);
            const QString before = ExpandTabs(Utf8(text.substr(0, s.Begin)));
            // The middle part is expanded from the column where the before part ends, so its tabs
            // take the same width as in the whole row.
            const QString middle = ExpandTabs(Utf8(text.substr(s.Begin, s.EndA - s.Begin)), int(before.size()));
            if (!middle.isEmpty())
                p.fillRect(QRect(x0 + fm.horizontalAdvance(before), y, fm.horizontalAdvance(middle), rowHeight),
                           KindColor[2].darker(135));
        }
        p.setPen(palette().color(QPalette::Text));
        // The rectangle is wide enough for any row; the clip set above does the cutting.
        p.drawText(QRect(x0, y, 1 << 20, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, ExpandTabs(Utf8(text)));
        p.restore();
    }
    if (UseFocusRect && hasFocus() && HasFocusedBlock()) {
        // Rows are counted from the top row, so a block that starts above the view gets a negative
        // y and is cut off by the viewport.
        const QRect block(gutter, (FocusStart - top) * rowHeight, width - gutter - 1, (FocusEnd - FocusStart) * rowHeight - 1);
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        p.drawRect(block);
    }
}

void TDiffControl::FocusRunAt(int row) {
    // An unchanged row, or a row outside the list, clears the focus.
    if (row < 0 || row >= Lines.Count() || Lines.Kind(row) == rkUnchanged) {
        FocusStart = FocusEnd = 0;
    } else {
        const int kind = Lines.Kind(row);
        // Grows in both directions while the kind stays the same. For kinds U A A A U, clicking
        // row 2 gives the block [1, 4).
        int start = row, end = row + 1;
        while (start > 0 && Lines.Kind(start - 1) == kind) --start;
        while (end < Lines.Count() && Lines.Kind(end) == kind) ++end;
        FocusStart = start;
        FocusEnd = end;
    }
    viewport()->update();
    if (OnFocusChange) OnFocusChange();
}

bool TDiffControl::MoveFocusDown() {
    const int count = Lines.Count(), last = std::min(count, TopRow() + VisibleRows());
    // Searches from the focused block or from the top row, whichever is lower down, so an
    // off-screen focus resumes in view.
    int r = std::max(FocusStart, TopRow());
    if (r >= count) return false;
    const int kind = Lines.Kind(r);
    while (r < count && Lines.Kind(r) == kind && kind != rkUnchanged) ++r;
    while (r < count && Lines.Kind(r) == rkUnchanged) ++r;
    // A block at or below the last visible row is not taken, so the caller scrolls one row
    // instead.
    if (r >= last) return false;
    FocusRunAt(r);
    return true;
}

bool TDiffControl::MoveFocusUp() {
    const int top = TopRow(), lastVisible = std::min(Lines.Count(), top + VisibleRows()) - 1;
    // Starts at the focused block when it is in view. Otherwise it starts at the last visible row
    // and passes over the run that holds that row.
    int r = std::min(HasFocusedBlock() ? FocusStart : lastVisible, lastVisible);
    if (r < 0) return false;
    const int kind = Lines.Kind(r);
    // From the block's own first row, a single step lands on the row just above it; the next loop
    // then skips unchanged rows.
    if (HasFocusedBlock() && r == FocusStart) --r;  // the block before the focused one
    else
        while (r >= 0 && Lines.Kind(r) == kind && kind != rkUnchanged) --r;
    while (r >= 0 && Lines.Kind(r) == rkUnchanged) --r;
    // A block above the top row is not taken; the Up key then scrolls instead.
    if (r < top) return false;
    FocusRunAt(r);
    return true;
}

void TDiffControl::keyPressEvent(QKeyEvent* event) {
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    switch (event->key()) {
        case Qt::Key_PageUp: v->setValue(v->value() - VisibleRows()); break;
        case Qt::Key_PageDown: v->setValue(v->value() + VisibleRows()); break;
        case Qt::Key_Home: v->setValue(0); break;
        case Qt::Key_End: v->setValue(v->maximum()); break;
        case Qt::Key_Left: h->setValue(h->value() - h->singleStep()); break;
        case Qt::Key_Right: h->setValue(h->value() + h->singleStep()); break;
        case Qt::Key_Up:
            // With focus rectangles on, Up and Down first try to move the block and scroll one row
            // only when no visible block is found.
            if (!(UseFocusRect && MoveFocusUp())) v->setValue(v->value() - 1);
            break;
        case Qt::Key_Down:
            if (!(UseFocusRect && MoveFocusDown())) v->setValue(v->value() + 1);
            break;
        // Other keys go to the base class and return without the accept below.
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void TDiffControl::mousePressEvent(QMouseEvent* event) {
    setFocus();
    // The row under the click is the top row plus y divided by the row height. Clicking an
    // unchanged row or below the last row clears the focus.
    if (UseFocusRect) FocusRunAt(TopRow() + int(event->position().y()) / RowHeight());
    QAbstractScrollArea::mousePressEvent(event);
}

void TDiffControl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (OnDblClick) OnDblClick();
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void TDiffControl::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The gutter shade and the focus rectangle depend on hasFocus, so the viewport is repainted.
    viewport()->update();
    if (OnFocusChange) OnFocusChange();
}

void TDiffControl::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TDiffControl::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TDiffControl::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL is used, and only when it is a local file.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    if (OnDropFile) OnDropFile(urls.first().toLocalFile());
    event->acceptProposedAction();
}

TDiffMap::TDiffMap(QWidget* parent) : QWidget(parent) { setFixedWidth(12); }

void TDiffMap::Rebuild(const TDiffControl& viewer) {
    const QScreen* screen = this->screen();
    // Falls back to 1024 pixels when the widget is on no screen.
    const int height = std::max(1, screen ? screen->size().height() : 1024);
    FPicture = QImage(8, height, QImage::Format_RGB32);
    FPicture.fill(palette().color(QPalette::Window));
    const int rows = viewer.Lines.Count();
    if (rows > 0) {
        // With 1080 pixels and 540 rows the step is 2, so row 10 is drawn at y 20. With more rows
        // than pixels, several rows share one y and the last one drawn wins.
        const double step = double(height) / rows;
        for (int r = 0; r < rows; ++r) {
            const int kind = viewer.Lines.Kind(r);
            if (kind == rkUnchanged) continue;
            const int y = int(r * step);
            const QRgb c = viewer.KindColor[std::min(kind, 3)].rgb();
            // Each mark is 2 pixels high, and the bound keeps a mark at the last y inside the
            // image.
            for (int dy = 0; dy < 2 && y + dy < height; ++dy)
                for (int x = 0; x < FPicture.width(); ++x) FPicture.setPixel(x, y + dy, c);
        }
    }
    update();
}

void TDiffMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The image is stretched over the whole strip, so its rows scale to the strip's height.
    if (!FPicture.isNull()) p.drawImage(rect(), FPicture);
}

TDiffMarker::TDiffMarker(QWidget* parent) : QWidget(parent) { setFixedWidth(6); }

int TDiffMarker::MarkerY(int height) const {
    if (!Viewer || Viewer->Lines.Count() == 0) return -1;
    // The product is computed in 64 bits so that it cannot overflow. For height 500, top 100, 40
    // visible rows and 1000 rows: 500 × 120 / 1000 gives 60.
    const int y = int(int64_t(height) * (Viewer->TopRow() + Viewer->VisibleRows() / 2) / Viewer->Lines.Count());
    return std::min(y, height - 2);  // a file shorter than the view keeps its marker in sight
}

void TDiffMarker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int y = MarkerY(height());
    if (y >= 0) p.fillRect(QRect(0, y, width(), 2), Qt::black);
}
