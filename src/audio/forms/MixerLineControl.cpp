/*
 * Builds the device rows of the router window and handles hover and drag-and-drop between them.
 * Each panel owns a redirector, which supplies the device name, and a router, whose recording side
 * drives a left panel's level bar. A panel lays out its picture, name and bar from a 310-pixel
 * design through anchors, and it refits the name on every resize. A column owns its panels in a
 * vector, stacks them one row of RowHeight each, and raises OnScroll after each layout or scroll.
 * A press on any watched control starts a pending drag that follows application-wide mouse events
 * until release, when the target column's AcceptsDrop and DropOn decide the outcome.
 */
#include "audio/forms/MixerLineControl.h"

#include "ui/AppResources.h"
#include "ui/QNHints.h"
#include "common/QNStringUtils.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTextLayout>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// The prefix shared by every hint; the panel constructor joins it with "|" and the panel's own
// text.
std::string BrevantaHelpURL() { return HelpPageURL("brevanta.md"); }

// Chooses the resource name in three steps: a monitor recording device first, then playback
// devices by product name, then the device's own bitmap name. Example: a playback device named
// "HDMI Output" lowercases to "hdmi output", contains "hdmi" and gets MMDigital; "Analog Stereo"
// contains no token and gets MMSpeaker.
std::string DevicePictureName(const TMMAudioIO& device) {
    // A monitor records what its playback device plays: the "stereo mix" of the system.
    if (device.Kind() == TWaveKind::In && device.Caps().IsMonitor) return "MMStereoMix";
    if (device.Kind() == TWaveKind::Out) {
        // A playback device plays: a digital output, else a speaker, never a microphone or
        // a mix ("Analog Stereo", "Tone Generator Feed" are speakers).
        const std::string lower = LowerCase(device.Caps().ProductName);
        // This is a substring match on the lowercased name, so a longer word that contains a token
        // also counts; every token leads to the same name.
        for (const char* digital : {"digital", "hdmi", "iec958", "s/pdif", "spdif", "displayport"})
            if (lower.find(digital) != std::string::npos) return "MMDigital";
        return "MMSpeaker";
    }
    // Recording devices that are not monitors, and any other kind, keep the bitmap name the device
    // gives.
    return device.DeviceBitmapName();
}

// --- TMixerPanel -------------------------------------------------------------------------

TMixerPanel::TMixerPanel(TMixerLineControl& column, const std::string& hintText)
    : QFrame(column.Content()), FColumn(column) {
    // SetDevice later points the redirector's input or output at the device and reads the shown
    // name from it; its format is set once here.
    FRedirector = std::make_unique<TAudioRedirector>(column.Driver());
    FRedirector->SetPCMFormat(Mono16bit11025Hz);
    // Each panel has its own router, but only a left panel starts a route on it.
    FRouter = std::make_unique<TMMAudioRouter>(column.Driver(), column.MainThread());

    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    resize(PanelWidth, PanelHeight);
    // Sets the initial button-face background; the auto-fill above is what makes the palette's
    // Window colour visible.
    SetHighlighted(false);

    Image = new QLabel(this);
    Image->setObjectName("Image");
    Memo = new QLabel(this);
    Memo->setObjectName("Memo");
    // The name field: no border, the panel's colour, bold, neither editable nor focusable.
    QFont bold = Memo->font();
    bold.setBold(true);
    Memo->setFont(bold);
    Memo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Memo->setFocusPolicy(Qt::NoFocus);
    Memo->setTextInteractionFlags(Qt::NoTextInteraction);
    Memo->setTextFormat(Qt::PlainText);  // a device name is text, whatever it holds
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);

    const std::string hint = BrevantaHelpURL() + "|" + hintText;
    // Every child gets the same hint and is watched by the column, so an enter or press on the
    // picture, name or bar reaches the column's eventFilter just like one on the panel itself.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(Image), static_cast<QWidget*>(Memo),
                       static_cast<QWidget*>(ProgressBar)}) {
        SetHint(w, hint);
        column.WatchControl(w);
    }
}

TMixerPanel::~TMixerPanel() {
    // Whatever the router still reports must not reach the controls being destroyed.
    FRouter->AudioIn().SetOnLevel(nullptr);
    FRouter->AudioOut().SetOnLevel(nullptr);
    FRouter->OnStopped = nullptr;
    // The router is freed in the body, with its callbacks already cleared, before any other member
    // of the panel goes.
    FRouter.reset();
}

// Keeps the design rectangle and its anchoring so that later resizes can recompute the geometry,
// and places the child at once.
void TMixerPanel::Place(QWidget* child, const QRect& designRect, bool anchorLeft, bool anchorRight) {
    FAnchored.push_back({child, designRect, anchorLeft, anchorRight});
    ApplyAnchors();
}

void TMixerPanel::ApplyAnchors() {
    // Example: a panel resized to 350 gives grow = 40. A left panel's Memo, anchored on both sides
    // at (78, 0, 88, 73), becomes 128 wide, and its bar, anchored right at x 179, moves to 219. A
    // narrower panel gives a negative grow: the width is clamped at 0, but a right-anchored child
    // moves left.
    const int grow = width() - PanelWidth;
    for (const TAnchored& a : FAnchored) {
        QRect r = a.Design;
        if (a.Left && a.Right) r.setWidth(std::max(0, r.width() + grow));
        else if (a.Right) r.moveLeft(r.left() + grow);
        a.Control->setGeometry(r);
    }
}

void TMixerPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ApplyAnchors();
    // The name is refitted after the anchors because Memo's new width and height decide the line
    // breaks.
    FitName();
}

// The picture is rendered at size x size logical pixels for the screen's pixel ratio; the left
// panel also scales it to fill its 51-pixel place.
void TMixerPanel::LoadDeviceBitmap(const TMMAudioIO& device, int size) {
    FPictureName = DevicePictureName(device);
    const QIcon icon = ResourceIcon(QString::fromStdString(FPictureName));
    Image->setPixmap(icon.pixmap(QSize(size, size), devicePixelRatioF()));
}

std::string TMixerPanel::DeviceIdent() const {
    // The caps come from the side the panel's kind uses: the router's input for a recording panel
    // and its output for a playback one.
    const TWaveCaps& caps = Kind() == TWaveKind::In ? FRouter->AudioIn().Caps() : FRouter->AudioOut().Caps();
    return caps.Ident.empty() ? caps.ProductName : caps.Ident;
}

std::string TMixerPanel::DeviceName() const { return FDeviceName; }

void TMixerPanel::SetDeviceName(const std::string& name) {
    FDeviceName = name;
    FitName();
}

void TMixerPanel::FitName() {
    const QString text = QString::fromStdString(FDeviceName);
    const QFontMetrics metrics(Memo->font());
    // Memo may not be laid out yet, so its width and the line spacing are floored at 1, which
    // keeps the layout width positive and the division valid.
    const int width = std::max(1, Memo->width());
    // Two lines at most, whatever room the panel has.
    const int maxLines = std::clamp(Memo->height() / std::max(1, metrics.lineSpacing()), 1, 2);
    QTextLayout layout(text, Memo->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int cut = -1;  // where the text that does not fit begins
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The layout never fills line number maxLines itself. Once maxLines - 1 lines are taken,
        // the text from the next line's start is kept for elision. With maxLines 2, the first line
        // is taken whole and the second sets cut. With maxLines 1, the very first line sets cut at
        // 0 and the whole name is elided. A name that fits leaves cut at -1.
        if (lines.size() == maxLines - 1) {
            cut = line.textStart();
            break;
        }
        // The spaces that the wrap leaves at the line ends are trimmed.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // The end of a name tells devices apart ("... Sink A", "... Sink B"): the middle goes.
    if (cut >= 0) lines << metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideMiddle, width);
    Memo->setText(lines.join('\n'));
}

// The sender is ignored, and out-of-range levels are clamped: 130 shows as 100, and -5 shows as 0.
void TMixerPanel::SetLevel(TMMAudioIO&, int level) { ProgressBar->setValue(std::clamp(level, 0, 100)); }

int TMixerPanel::Level() const { return ProgressBar->value(); }

void TMixerPanel::SetHighlighted(bool highlighted) {
    FHighlighted = highlighted;
    QPalette pal = palette();
    const QPalette app = QApplication::palette();
    // Only the Window role changes, starting from the panel's own palette: the application's
    // highlighted-text colour when lit, its button colour otherwise.
    pal.setColor(QPalette::Window, highlighted ? app.color(QPalette::HighlightedText) : app.color(QPalette::Button));
    setPalette(pal);
}

// --- TMixerLeftPanel ---------------------------------------------------------------------

TMixerLeftPanel::TMixerLeftPanel(TMixerLineControl& column) : TMixerPanel(column, "Drag to Audio Out - F1 for help.") {
    setObjectName("MixerLeftPanel");
    Image->setScaledContents(true);
    // Design rectangles on the 310-pixel panel: the picture stays at the left, the name stretches,
    // and the level bar follows the right edge.
    Place(Image, QRect(10, 12, 51, 51), true, false);
    Place(Memo, QRect(78, 0, 88, 73), true, true);
    Place(ProgressBar, QRect(179, 5, 105, 17), false, true);
}

TMixerLeftPanel::~TMixerLeftPanel() {
    // The router is stopped after its callbacks are cleared, so the meter that SetDevice started
    // ends while this panel still exists. The base destructor then clears the callbacks again and
    // frees the router.
    Router().AudioIn().SetOnLevel(nullptr);
    Router().OnStopped = nullptr;
    Router().Stop();
}

void TMixerLeftPanel::SetDevice(int deviceNumber) {
    DeviceIndex = deviceNumber;
    // The level meter: the recording side alone.
    Router().Route(deviceNumber, -1, Mono16bit11025Hz);
    // This callback is cleared in both destructors, so it never outlives the panel it writes to.
    Router().AudioIn().SetOnLevel([this](TMMAudioIO& sender, int level) { SetLevel(sender, level); });
    Router().AudioIn().SetDevice(deviceNumber);
    Redirector().Input().SetDeviceID(deviceNumber);
    SetDeviceName(Redirector().Input().DeviceName());
    LoadDeviceBitmap(Router().AudioIn(), 51);
    // A meter that stops by itself is passed on with this panel to the column's OnPanelStopped,
    // but only when the column has one set.
    Router().OnStopped = [this](TMMAudioRouter&, const std::string& reason) {
        if (Column().OnPanelStopped) Column().OnPanelStopped(*this, reason);
    };
}

// Only the numbers change: the route and callbacks set up by SetDevice stay, and the name is read
// again under the new number.
void TMixerLeftPanel::Renumber(int deviceNumber) {
    DeviceIndex = deviceNumber;
    Router().AudioIn().SetDevice(deviceNumber);
    Redirector().Input().SetDeviceID(deviceNumber);
    SetDeviceName(Redirector().Input().DeviceName());
}

// --- TMixerRightPanel --------------------------------------------------------------------

TMixerRightPanel::TMixerRightPanel(TMixerLineControl& column)
    : TMixerPanel(column, "Drag an Audio In here - F1 for help.") {
    setObjectName("MixerRightPanel");
    // Not stretched: the picture keeps its size at the top left of its place.
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(Image, QRect(214, 12, 73, 73), true, false);
    Place(Memo, QRect(125, 0, 88, 73), true, true);
    Place(ProgressBar, QRect(12, 7, 105, 17), true, false);
}

// Unlike the left panel, this starts no route and sets no level callback; RowDevice reads the
// redirector's output number set here.
void TMixerRightPanel::SetDevice(int deviceNumber) {
    DeviceIndex = deviceNumber;
    Router().AudioOut().SetDevice(deviceNumber);
    Redirector().Output().SetDeviceID(deviceNumber);
    SetDeviceName(Redirector().Output().DeviceName());
    LoadDeviceBitmap(Router().AudioOut(), 64);
}

void TMixerRightPanel::Renumber(int deviceNumber) {
    DeviceIndex = deviceNumber;
    Router().AudioOut().SetDevice(deviceNumber);
    Redirector().Output().SetDeviceID(deviceNumber);
    SetDeviceName(Redirector().Output().DeviceName());
}

// --- TMixerLineControl -------------------------------------------------------------------

TMixerLineControl::TMixerLineControl(TWaveDriver& driver, IMainThreadQueue& mainThread, QWidget* owner)
    : QScrollArea(owner), FDriver(driver), FMainThread(mainThread) {
    // The column starts 10 pixels narrower than its owner, and never narrower than 0.
    if (owner != nullptr) resize(std::max(0, owner->width() - 10), height());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setTracking(true);
    // With a resizable widget the content follows the viewport's width, while the minimum height
    // that LayoutPanels sets gives the scroll range.
    setWidgetResizable(true);
    FContent = new QWidget;
    FContent->setObjectName("Content");
    setWidget(FContent);
    // Tracking makes every value change during a scroll raise OnScroll, so whatever is drawn
    // against the rows can follow them.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RaiseScroll(); });
}

TMixerLineControl::~TMixerLineControl() { Clear(); }

// The column, not the panel, filters the panel's events, so hover and presses for every panel are
// handled in eventFilter.
void TMixerLineControl::WatchControl(QWidget* control) { control->installEventFilter(this); }

void TMixerLineControl::AppendPanel(std::unique_ptr<TMixerPanel> panel) {
    // This position is provisional, because LayoutPanels moves every panel again. Each added panel
    // sets RowHeight, so all rows use the height of the last panel added.
    panel->move(0, int(FPanels.size()) * panel->height());
    RowHeight = panel->height();
    panel->show();
    FPanels.push_back(std::move(panel));
    LayoutPanels();
}

// Row i sits at i x RowHeight, and the content's minimum height covers all rows. For example, 4
// panels of 77 give 308, and the vertical bar appears once the viewport is shorter.
void TMixerLineControl::LayoutPanels() {
    for (size_t i = 0; i < FPanels.size(); ++i) FPanels[i]->move(0, int(i) * RowHeight);
    FContent->setMinimumHeight(int(FPanels.size()) * RowHeight);
    RaiseScroll();
}

void TMixerLineControl::RaiseScroll() {
    if (OnScroll) OnScroll(this);
}

void TMixerLineControl::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    RaiseScroll();
}

int TMixerLineControl::PositionOf(int deviceNumber) const {
    int i = -1;
    for (size_t k = 0; k < FPanels.size(); ++k)
        if (FPanels[k]->RowDevice() == deviceNumber) {
            i = int(k);
            break;
        }
    // Example: with RowHeight 77, the third panel (i = 2) gives 154 + 38 = 192. A miss keeps i at
    // -1 and gives -77 + 38 = -39, above the first row.
    return i * RowHeight + RowHeight / 2;
}

TMixerPanel* TMixerLineControl::PanelOfIdent(const std::string& ident) const {
    for (const auto& p : FPanels)
        if (p->DeviceIdent() == ident) return p.get();
    return nullptr;
}

int TMixerLineControl::ScrollPosition() const { return verticalScrollBar()->value(); }

void TMixerLineControl::RemovePanel(TMixerPanel* panel) {
    auto it = std::find_if(FPanels.begin(), FPanels.end(), [panel](const auto& p) { return p.get() == panel; });
    if (it == FPanels.end()) return;
    // A drag from this panel is ended first, so FDragSource never points at a freed panel.
    if (FDragSource == panel) EndDrag();
    // The panel leaves the vector before it is destroyed, and LayoutPanels then closes the gap it
    // left.
    std::unique_ptr<TMixerPanel> gone = std::move(*it);
    FPanels.erase(it);
    gone.reset();
    LayoutPanels();
}

void TMixerLineControl::Clear() {
    // Any pending drag ends first, as in RemovePanel, before its source can be freed.
    EndDrag();
    // Last to first, like the list was built.
    while (!FPanels.empty()) FPanels.pop_back();
    // With no panels left, the content no longer forces a scroll range.
    if (FContent != nullptr) FContent->setMinimumHeight(0);
}

void TMixerLineControl::SortPanels() {
    // The sort is stable, so panels with the same DeviceIndex keep their current order;
    // DeviceIndex holds the number last given by SetDevice or Renumber.
    std::stable_sort(FPanels.begin(), FPanels.end(),
                     [](const auto& a, const auto& b) { return a->DeviceIndex < b->DeviceIndex; });
    LayoutPanels();
}

void TMixerLineControl::leaveEvent(QEvent* event) {
    // The pointer left the column: no panel stays lit (during a drag the target column
    // lights its panels itself).
    if (FDragSource == nullptr) HoverPanel(nullptr);
    QScrollArea::leaveEvent(event);
}

void TMixerLineControl::HoverPanel(TMixerPanel* panel) {
    // SetHighlighted is called only on panels whose state changes; passing null unlights every
    // panel.
    for (const auto& p : FPanels)
        if (p->Highlighted() != (p.get() == panel)) p->SetHighlighted(p.get() == panel);
}

// The base column takes no drops; the right column overrides both this and DropOn.
bool TMixerLineControl::AcceptsDrop(const TMixerPanel&) const { return false; }

void TMixerLineControl::DropOn(QObject*, TMixerPanel&, TMixerPanel&) {}

TMixerPanel* TMixerLineControl::PanelOfControl(QObject* control) {
    // Walks up the parent chain from a control to its panel and stops at the first top-level
    // window. A null control gives null.
    for (QObject* o = control; o != nullptr; o = o->parent()) {
        if (auto* panel = qobject_cast<TMixerPanel*>(o)) return panel;
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) break;
    }
    return nullptr;
}

// This works only while a press is pending. It hit-tests the source panel's window, so a target
// must lie in that same window, and a point outside it finds nothing.
QWidget* TMixerLineControl::ControlAt(const QPointF& globalPos) const {
    if (FDragSource == nullptr) return nullptr;
    QWidget* top = FDragSource->window();
    return top->childAt(top->mapFromGlobal(globalPos).toPoint());
}

void TMixerLineControl::BeginPress(TMixerPanel* source, const QPointF& globalPos) {
    // Ending any earlier press also removes the application filter, so the filter is never
    // installed twice.
    EndDrag();
    FDragSource = source;
    FPressPos = globalPos;
    // Until the button is released the column follows every mouse event of the program:
    // with the real pointer they go to the pressed control, synthetic ones may go to
    // the control under the pointer.
    qApp->installEventFilter(this);
}

void TMixerLineControl::EndDrag() {
    // The cursor is restored only if a drag set it, and the filter is removed only while a press
    // is pending; with nothing pending, only the flags are reset.
    if (FCursorSet) QGuiApplication::restoreOverrideCursor();
    if (FDragSource != nullptr) qApp->removeEventFilter(this);
    FCursorSet = false;
    FDragSource = nullptr;
    FDragging = false;
    FDropAllowed = false;
}

bool TMixerLineControl::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        // Once the application filter is installed, panels of the other column also pass through
        // here; the column check keeps each column lighting only its own panels.
        if (TMixerPanel* panel = PanelOfControl(watched); panel != nullptr && &panel->Column() == this)
            HoverPanel(panel);
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        TMixerPanel* panel = PanelOfControl(watched);
        // Presses outside this column's panels are not consumed, including those seen through the
        // application filter.
        if (panel == nullptr || &panel->Column() != this) {
            if (FDragSource != nullptr) EndDrag();  // a press elsewhere ends a pending drag
            break;
        }
        // Only the left button starts a press. The press is consumed so that the label or bar
        // under it does not handle it.
        if (me->button() != Qt::LeftButton) break;
        BeginPress(panel, me->globalPosition());
        me->accept();
        return true;
    }
    case QEvent::MouseMove: {
        // Moves are consumed during the whole pending press, before the threshold too. Example:
        // pressed at (100, 200), a move to (110, 214) stays a press, while (100, 215) reaches the
        // 15-pixel threshold on y and starts the drag.
        if (FDragSource == nullptr) break;
        auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->buttons() & Qt::LeftButton)) {  // the release went elsewhere
            EndDrag();
            break;
        }
        const QPointF delta = me->globalPosition() - FPressPos;
        if (!FDragging && (std::abs(delta.x()) >= DragThreshold || std::abs(delta.y()) >= DragThreshold))
            FDragging = true;
        if (FDragging) {
            TMixerPanel* target = PanelOfControl(ControlAt(me->globalPosition()));
            // The cursor and FDropAllowed are recomputed on every move, and the target's own
            // column lights it, so the highlight can pass to the other column.
            FDropAllowed = target != nullptr && target->Column().AcceptsDrop(*FDragSource);
            const Qt::CursorShape shape = FDropAllowed ? Qt::DragCopyCursor : Qt::ForbiddenCursor;
            if (!FCursorSet) QGuiApplication::setOverrideCursor(QCursor(shape));
            else QGuiApplication::changeOverrideCursor(QCursor(shape));
            FCursorSet = true;
            if (target != nullptr) target->Column().HoverPanel(target);
        }
        me->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (FDragSource == nullptr) break;
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) break;
        // The source, the flag and the target are saved before EndDrag clears the state.
        const bool dragging = FDragging;
        TMixerPanel* source = FDragSource;
        QWidget* control = ControlAt(me->globalPosition());
        TMixerPanel* target = PanelOfControl(control);
        // The drag is over before the drop runs: a drop may open a message box.
        EndDrag();
        if (!dragging) break;  // a click
        me->accept();
        // The target column decides again on release, because the release point can differ from
        // the last move.
        if (target != nullptr && target->Column().AcceptsDrop(*source))
            target->Column().DropOn(control, *target, *source);
        return true;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

// --- the two columns ---------------------------------------------------------------------

TMixerLineControlLeft::TMixerLineControlLeft(TWaveDriver& driver, IMainThreadQueue& mainThread, QWidget* owner)
    : TMixerLineControl(driver, mainThread, owner) {
    setObjectName("MixerLineControlLeft");
}

TMixerLeftPanel* TMixerLineControlLeft::AddPanel(int deviceNumber) {
    auto panel = std::make_unique<TMixerLeftPanel>(*this);
    panel->SetDevice(deviceNumber);  // a panel whose meter fails goes with the exception
    // The raw pointer is kept before ownership moves into the column's vector.
    TMixerLeftPanel* result = panel.get();
    AppendPanel(std::move(panel));
    return result;
}

TMixerLineControlRight::TMixerLineControlRight(TWaveDriver& driver, IMainThreadQueue& mainThread, QWidget* owner)
    : TMixerLineControl(driver, mainThread, owner) {
    setObjectName("MixerLineControlRight");
}

TMixerRightPanel* TMixerLineControlRight::AddPanel(int deviceNumber) {
    auto panel = std::make_unique<TMixerRightPanel>(*this);
    panel->SetDevice(deviceNumber);
    TMixerRightPanel* result = panel.get();
    AppendPanel(std::move(panel));
    return result;
}

// Matches by RowDevice, the redirector output's number, and returns the first panel that matches.
TMixerRightPanel* TMixerLineControlRight::PanelOf(int deviceNumber) const {
    for (size_t i = 0; i < PanelCount(); ++i)
        if (Panel(i)->RowDevice() == deviceNumber) return static_cast<TMixerRightPanel*>(Panel(i));
    return nullptr;
}

bool TMixerLineControlRight::AcceptsDrop(const TMixerPanel& source) const {
    // Only recording panels are accepted; a playback panel dragged here shows the forbidden
    // cursor.
    return source.Kind() == TWaveKind::In;
}

void TMixerLineControlRight::DropOn(QObject* sender, TMixerPanel& target, TMixerPanel& source) {
    // Nothing happens without a handler. OnReRoute gets the source's recording device number and
    // the target's playback number, always with Mono16bit11025Hz.
    if (!OnReRoute || source.Kind() != TWaveKind::In) return;
    OnReRoute(sender, source.Router().AudioIn().DeviceID(), target.RowDevice(), Mono16bit11025Hz);
}
