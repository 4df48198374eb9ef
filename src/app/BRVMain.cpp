/*
 * Main window of an audio router that links recording devices in a left column to playback devices
 * in a right column. Dropping an input on the right column builds a TRouteInfo whose router starts
 * at the quality chosen in the Options menu; each route is drawn as a line in its own colour in
 * PaintBox1. A click finds its route by reading the pixel colour under the mouse from a
 * non-antialiased rendering, so no two routes may share a colour and none may use the background
 * colour. RefreshDevices reconciles the device catalogue with the columns' panels and with the
 * routes; driver reports, a poll timer, stopped panels and stopped routes all call it. The
 * main-thread queue and the driver are handed to every route and panel, so FormDestroy stops the
 * routes before those go.
 */
#include "app/BRVMain.h"

#include "ui/AppResources.h"
#include "app/BrevanInstall.h"
#include "audio/forms/AudioProperties.h"
#include "app/CoolTrayIcon.h"
#include "audio/forms/MixerLineControl.h"
#include "app/QtAppHost.h"
#include "app/QtMainThreadQueue.h"
#include "audio/AudioRedirector.h"
#include "common/QNMemIniFile.h"
#include "ui/QNHints.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

// Colours are stored as 0x00BBGGRR: the low byte is red, then green, then blue, so 0x0000FF is
// pure red. FromQRgb below packs the same way.
QColor ToQColor(uint32_t color) { return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)); }

uint32_t FromQRgb(QRgb rgb) { return uint32_t(qRed(rgb)) | uint32_t(qGreen(rgb)) << 8 | uint32_t(qBlue(rgb)) << 16; }

// Same rule as ReadCatalogue uses for its entries, so a route's device and a catalogue entry
// compare alike.
std::string IdentOf(const TMMAudioIO& side) {
    const TWaveCaps& caps = side.Caps();
    return caps.Ident.empty() ? caps.ProductName : caps.Ident;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// 0 gives "0 routes", 1 gives "1 route".
std::string CountRoutes(size_t n) { return n == 1 ? "1 route" : std::to_string(n) + " routes"; }

// Joins the parts with two spaces and no separator at the ends.
std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "  ") + p;
    return s;
}

}  // namespace

// --- TPaintBox ---------------------------------------------------------------------------

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    if (OnPaint) OnPaint(canvas);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) {
        const QPoint p = event->position().toPoint();
        // Coordinates are local to the paint box, as ColorAt expects.
        OnMouseUp(event->button(), event->modifiers(), p.x(), p.y());
    }
}

// --- TFormBrvV1 --------------------------------------------------------------------------

TFormBrvV1::TFormBrvV1(TWaveDriver* driver, QWidget* parent)
    : TFormFrame(TFormStyle::fsNormal, parent), FDriver(driver), FMainThread(std::make_unique<TQtMainThreadQueue>()) {
    setObjectName("FormBrvV1");
    setWindowTitle("Brevanta");
    // Keeps the router above other windows.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const QIcon icon = ResourceIcon("MainIcon");
    setWindowIcon(icon);
    resize(InitialWidth, InitialHeight);

    // No child windows here: no Window menu.
    WindowMain->menuAction()->setVisible(false);
    Options1 = new QMenu("Options", this);
    Options1->setObjectName("Options1");
    // The Options menu goes just before Help.
    menuBar()->insertMenu(Help1->menuAction(), Options1);
    {
        const char* const captions[] = {"Telephone Quality (8,000 Hz)", "CD Quality (44,100 Hz)",
                                        "Studio Quality (48,000 Hz)"};
        auto* group = new QActionGroup(this);
        // Action i checks and selects RouteFormats[i]; the group makes the three exclusive.
        for (int i = 0; i < 3; ++i) {
            QAction* a = Options1->addAction(captions[i]);
            a->setObjectName(QString("Quality%1").arg(i));
            a->setCheckable(true);
            group->addAction(a);
            const TPCMFormat format = TMMAudioRouter::RouteFormats[i];
            connect(a, &QAction::triggered, this, [this, format] { SetRouteFormat(format); });
            QualityActions[i] = a;
        }
        // Starts from the router's default format. A stored rate that RouteFormatOfRate does not
        // know (it gives nonePCM) keeps that default, a negative rate is read as 0, and any read
        // error is ignored.
        TPCMFormat saved = TMMAudioRouter::RouteFormat;
        try {
            const int rate = RegistrySettings().ReadInteger("Brevanta", "RouteRate", 8000);
            if (const TPCMFormat f = TMMAudioRouter::RouteFormatOfRate(uint32_t(std::max(rate, 0))); f != nonePCM)
                saved = f;
        } catch (const std::exception&) {
        }
        // Only routes made after this use the format; running routes keep theirs.
        FRouteFormat = saved;
        for (int i = 0; i < 3; ++i) QualityActions[i]->setChecked(TMMAudioRouter::RouteFormats[i] == saved);
    }

    CoolTrayIconMain->SetHint("Brevanta");
    CoolTrayIconMain->SetIcon(icon);

    StatusLine = new QLabel(this);
    StatusLine->setObjectName("StatusLine");
    StatusLine->setTextFormat(Qt::PlainText);
    statusBar()->setObjectName("StatusBar1");
    statusBar()->addWidget(StatusLine, 1);
    // The hint handler writes this window's status line.
    if (AppMgr != nullptr)
        if (auto* host = dynamic_cast<TQtAppHost*>(AppMgr->Host()))
            host->OnActiveToolWindow = [this]() -> IToolWindow* { return this; };
    // Without a manager host the message falls back to a plain Qt box.
    OnShowMessage = [this](const std::string& text) {
        if (AppMgr != nullptr && AppMgr->Host() != nullptr) AppMgr->ShowMessageNormal(text);
        else QMessageBox::information(this, windowTitle(), QString::fromStdString(text));
    };

    // Without a sound system the columns have nothing to show and no device opens.
    TWaveDriver* catalogue = FDriver;
    // The '|' makes the help URL the short hint, which HandleHint in the manager detects and
    // offers on F1, and the text after it the status line.
    const std::string help = BrevantaHelpURL() + "|";

    auto* layout = new QHBoxLayout(RouterPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The redirector and both columns exist only with a driver; without them MixerLineControlLeft
    // stays null, and RefreshDevices and PaintRoutes return early.
    if (catalogue != nullptr) {
        Redirector = std::make_unique<TAudioRedirector>(*catalogue);
        MixerLineControlLeft = new TMixerLineControlLeft(*catalogue, *FMainThread, RouterPanel());
        MixerLineControlRight = new TMixerLineControlRight(*catalogue, *FMainThread, RouterPanel());
    }
    PaintBox1 = new TPaintBox(RouterPanel());
    PaintBox1->setObjectName("PaintBox1");
    PaintBox1->setMinimumSize(250, 250);
    SetHint(PaintBox1, help + "Routes will be shown here.  Click on a route to edit/delete.");
    PaintBox1->OnPaint = [this](QPainter& canvas) { PaintBox1Paint(canvas); };
    PaintBox1->OnMouseUp = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        PaintBox1MouseUp(button, shift, x, y);
    };
    if (MixerLineControlLeft != nullptr) {
        for (TMixerLineControl* column :
             {static_cast<TMixerLineControl*>(MixerLineControlLeft), static_cast<TMixerLineControl*>(MixerLineControlRight)}) {
            column->setFixedWidth(ColumnWidth);
            // Scrolling either column moves its rows, so the lines are repainted.
            column->OnScroll = [this](QObject* sender) { MixerLineControlLeftScroll(sender); };
            column->OnPanelStopped = [this](TMixerPanel&, const std::string&) {
                // The device has most likely gone: look now rather than at the next poll.
                QMetaObject::invokeMethod(this, [this] { RefreshDevices(); }, Qt::QueuedConnection);
            };
        }
        SetHint(MixerLineControlLeft, help + "Drag to Audio Out - F1 for help.");
        SetHint(MixerLineControlRight, help + "Drop an Audio In here.");
        MixerLineControlLeft->verticalScrollBar()->setFixedWidth(15);
        // Only the right column accepts drops, so only it needs a reroute handler.
        MixerLineControlRight->OnReRoute = [this](QObject* sender, int in, int out, TPCMFormat format) {
            MixerLineControlRightReRoute(sender, in, out, format);
        };
        layout->addWidget(MixerLineControlLeft);
        layout->addWidget(PaintBox1, 1);
        layout->addWidget(MixerLineControlRight);
    } else {
        layout->addWidget(PaintBox1, 1);
        SetRouterStatus("No sound system.");
    }

    if (FDriver != nullptr) {
        // Devices that come and go are followed as the sound system reports them: each
        // report asks for one look at the catalogue (reports that come meanwhile join it).
        // A driver without reports, or a sound system that is gone, is looked at every
        // DevicePollInterval instead.
        if (FDriver->SupportsDeviceEvents()) {
            // The QPointer lets a queued call find the window already destroyed and do nothing.
            QPointer<TFormBrvV1> self(this);
            FDriver->SetOnDevicesChanged([self, queued = FRefreshQueued] {
                // exchange returns the old flag: when a look is already queued this report joins
                // it.
                if (queued->exchange(true)) return;
                QMetaObject::invokeMethod(
                    qApp,
                    [self, queued] {
                        // Cleared before the look so a report that arrives during RefreshDevices
                        // queues another one.
                        queued->store(false);
                        if (self) self->RefreshDevices();
                    },
                    Qt::QueuedConnection);
            });
        }
        // DeviceTimer is still null here, so this first look counts as startup and adds no "was
        // added" notes.
        RefreshDevices();
        DeviceTimer = new QTimer(this);
        DeviceTimer->setObjectName("DeviceTimer");
        DeviceTimer->setInterval(int(DevicePollInterval.count()));
        connect(DeviceTimer, &QTimer::timeout, this, [this] { RefreshDevices(); });
        // The timer only starts when UpdateDevicePoll finds polling is needed.
        UpdateDevicePoll();
    }
    NormalizeHints(this);
}

TFormBrvV1::~TFormBrvV1() { FormDestroy(); }

void TFormBrvV1::UpdateDevicePoll() {
    if (DeviceTimer == nullptr) return;
    // Polls when the driver cannot report changes or the catalogue shows an error; once reports
    // work again the timer stops.
    const bool poll = !FDriver->SupportsDeviceEvents() || !FDriver->CatalogueError().empty();
    if (poll && !DeviceTimer->isActive()) DeviceTimer->start();
    if (!poll) DeviceTimer->stop();
}

void TFormBrvV1::FormDestroy() {
    // Unhooked first so no report queues a look at a window being torn down.
    if (FDriver != nullptr) FDriver->SetOnDevicesChanged(nullptr);
    if (DeviceTimer != nullptr) DeviceTimer->stop();
    // Every route stops before the panels and the main-thread queue go.
    while (!Routes.empty()) {
        // The properties form is told before each route is destroyed, so it drops any pointer to
        // it.
        if (FAudioProperties != nullptr) FAudioProperties->RouteGone(Routes.back().get());
        Routes.pop_back();
    }
    if (MixerLineControlLeft != nullptr) MixerLineControlLeft->Clear();
    if (MixerLineControlRight != nullptr) MixerLineControlRight->Clear();
}

void TFormBrvV1::showEvent(QShowEvent* event) {
    // Centred on the screen when it first shows.
    if (!FPlaced) {
        // FPlaced makes the centring happen on the first show only.
        FPlaced = true;
        if (QScreen* s = screen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
    TFormFrame::showEvent(event);
}

void TFormBrvV1::AfterStartup() {
    TFormFrame::AfterStartup();
    if (AppMgr != nullptr && AppMgr->Host() != nullptr) AppMgr->Host()->SetShowHints(true);
    CreateShortcuts(AppMgr);  // the Programs-menu entries, refreshed at every start
}

// --- status and messages -----------------------------------------------------------------

std::string TFormBrvV1::RouterStatus() const { return StatusLine->text().toStdString(); }

void TFormBrvV1::SetRouterStatus(const std::string& text) {
    StatusLine->setText(QString::fromStdString(text));
    // An empty text clears the label without writing to the log file.
    if (AppMgr != nullptr && !text.empty()) AppMgr->LogToFile(text);
}

void TFormBrvV1::SetStatusText(const std::string& text) {
    // A hint covers the router's own line while the mouse is over its control.
    if (text.empty()) statusBar()->clearMessage();
    else statusBar()->showMessage(QString::fromStdString(text));
}

void TFormBrvV1::ShowMessage(const std::string& text) {
    if (OnShowMessage) OnShowMessage(text);
}

void TFormBrvV1::SetAudioProperties(TFormAudioProperties* form) { FAudioProperties = form; }

TFormAudioProperties* TFormBrvV1::AudioProperties() {
    // A form given through SetAudioProperties takes priority; otherwise one owned form is created
    // once and reused.
    if (FAudioProperties == nullptr) {
        if (!FOwnAudioProperties) FOwnAudioProperties = std::make_unique<TFormAudioProperties>(this);
        FAudioProperties = FOwnAudioProperties.get();
    }
    return FAudioProperties;
}

// --- routes ------------------------------------------------------------------------------

uint32_t TFormBrvV1::RouteColor(int64_t counter) {
    // A colour is 24 bits: a carry out of them would turn it into something else.
    return uint32_t((int64_t(RouteColors[counter % 7]) + counter) & 0xFFFFFF);
}

uint32_t TFormBrvV1::NextRouteColor() {
    for (;;) {
        // RouteCounter moves on with every try, so a rejected colour is not tried again on the
        // next call.
        const uint32_t color = RouteColor(RouteCounter++);
        // Drawn in the background colour a route could neither be seen nor picked, and a
        // click on the background would pick it; two routes of one colour could not be
        // told apart.
        if (color != BackgroundColor && RouteOfColor(color) == nullptr) return color;
    }
}

TRouteInfo* TFormBrvV1::RouteOfColor(uint32_t color) const {
    for (const auto& r : Routes)
        if (r->Color == color) return r.get();
    return nullptr;
}

void TFormBrvV1::SetRouteFormat(TPCMFormat format) {
    // Formats that are not one of the route formats are ignored, leaving menu and settings
    // unchanged.
    if (!TMMAudioRouter::IsRouteFormat(format)) return;
    FRouteFormat = format;
    for (int i = 0; i < 3; ++i) QualityActions[i]->setChecked(TMMAudioRouter::RouteFormats[i] == format);
    const uint32_t rate = TMMAudioRouter::RateOf(format);
    try {
        // Saved as the sample rate, which the constructor maps back to a format.
        RegistrySettings().WriteString("Brevanta", "RouteRate", std::to_string(rate));
    } catch (const std::exception& e) {
        SetRouterStatus(std::string("The quality could not be saved: ") + e.what());
        return;
    }
    SetRouterStatus("New routes carry " + std::to_string(rate) + " samples a second.");
}

void TFormBrvV1::MixerLineControlRightReRoute(QObject*, int aDeviceIn, int aDeviceOut, TPCMFormat) {
    if (FDriver == nullptr) return;
    // The format passed by the column is not used; new routes always take the menu's choice.
    const TPCMFormat aPCMFormat = FRouteFormat;
    auto route = std::make_unique<TRouteInfo>(*FDriver, *FMainThread);
    route->Color = NextRouteColor();
    TMMAudioRouter& router = route->Router();
    try {
        router.Route(aDeviceIn, aDeviceOut, aPCMFormat);
    } catch (const std::exception& e) {
        // Not kept, and said: a drop that silently does nothing looks like a broken program.
        std::string cause;
        // A busy device gives its cause, which is added to both the status line and the message.
        if (const auto* busy = dynamic_cast<const EAudioRouteBusy*>(&e)) cause = busy->Cause();
        // The names are read before reset, since the router is owned by the route.
        const std::string from = router.AudioIn().Caps().ProductName;
        const std::string to = router.AudioOut().Caps().ProductName;
        route.reset();
        SetRouterStatus("The route from " + Quoted(from) + " to " + Quoted(to) + " could not start" +
                        (cause.empty() ? "." : ": " + cause));
        ShowMessage(std::string(e.what()) + (cause.empty() ? "" : "\n\n" + cause));
        PaintBox1->update();
        return;
    }
    TRouteInfo* added = route.get();
    // The callback holds a raw pointer; RouteStopped checks that the route is still listed before
    // using it.
    router.OnStopped = [this, added](TMMAudioRouter&, const std::string& reason) { RouteStopped(added, reason); };
    Routes.push_back(std::move(route));
    PaintBox1->update();
    // The output's level meter feeds the right panel of its device; the QPointer stops calls into
    // a panel that was removed.
    if (TMixerRightPanel* panel = MixerLineControlRight->PanelOf(aDeviceOut)) {
        QPointer<TMixerPanel> target(panel);
        router.AudioOut().SetOnLevel([target](TMMAudioIO& sender, int level) {
            if (target != nullptr) target->SetLevel(sender, level);
        });
    }
    SetRouterStatus("Route from " + Quoted(router.AudioIn().Caps().ProductName) + " to " +
                    Quoted(router.AudioOut().Caps().ProductName) + ".");
}

void TFormBrvV1::RouteStopped(TRouteInfo* route, const std::string& reason) {
    auto present = [this, route] {
        return std::any_of(Routes.begin(), Routes.end(), [route](const auto& r) { return r.get() == route; });
    };
    // A stop for a route that was already removed is ignored.
    if (!present()) return;
    const TMMAudioRouter& router = route->Router();
    const std::string text = "The route from " + Quoted(router.AudioIn().Caps().ProductName) + " to " +
                             Quoted(router.AudioOut().Caps().ProductName) + " stopped" +
                             (reason.empty() ? "." : ": " + reason);
    // Mostly a device has gone: the look at the devices removes it with its routes and
    // says so.
    RefreshDevices();
    // Checked again because the look at the devices may have removed the route already.
    if (!present()) return;
    RemoveRoute(route);
    SetRouterStatus(text);
}

void TFormBrvV1::RemoveRoute(TRouteInfo* route) {
    auto it = std::find_if(Routes.begin(), Routes.end(), [route](const auto& r) { return r.get() == route; });
    if (it != Routes.end()) {
        if (FAudioProperties != nullptr) FAudioProperties->RouteGone(route);
        // Moved out and erased first, so the route stops after it has left the list.
        std::unique_ptr<TRouteInfo> gone = std::move(*it);
        Routes.erase(it);
        gone.reset();  // stops it
    }
    // Repaints even when the route was not found.
    PaintBox1->update();
}

void TFormBrvV1::MixerLineControlLeftScroll(QObject*) { PaintBox1->update(); }

int TFormBrvV1::RowY(const TMixerLineControl& column, int deviceNumber) const {
    const int y = column.PositionOf(deviceNumber) - column.ScrollPosition();
    // The row's position inside the column's scrolled viewport is mapped through the router panel
    // into paint-box coordinates, so the line ends follow scrolling.
    return PaintBox1->mapFrom(RouterPanel(), column.viewport()->mapTo(RouterPanel(), QPoint(0, y))).y();
}

void TFormBrvV1::PaintRoutes(QPainter& canvas, bool exact) const {
    canvas.fillRect(QRect(QPoint(0, 0), PaintBox1->size()), ToQColor(BackgroundColor));
    if (MixerLineControlLeft == nullptr) return;
    // exact turns antialiasing off so every pixel of a line holds its route's colour exactly,
    // which ColorAt relies on.
    canvas.setRenderHint(QPainter::Antialiasing, !exact);
    for (const auto& route : Routes) {
        const int yIn = RowY(*MixerLineControlLeft, route->Router().AudioIn().DeviceID());
        const int yOut = RowY(*MixerLineControlRight, route->Router().AudioOut().DeviceID());
        canvas.setPen(QPen(ToQColor(route->Color), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Each line runs from the left edge at the input's row to the right edge at the output's
        // row.
        canvas.drawLine(0, yIn, PaintBox1->width(), yOut);
    }
}

void TFormBrvV1::PaintBox1Paint(QPainter& canvas) { PaintRoutes(canvas, false); }

QImage TFormBrvV1::RouteImage() const {
    // Rendered fresh for each lookup so it matches the current rows and routes.
    QImage image(PaintBox1->size(), QImage::Format_RGB32);
    QPainter canvas(&image);
    PaintRoutes(canvas, true);
    return image;
}

uint32_t TFormBrvV1::ColorAt(int x, int y) const {
    const QImage image = RouteImage();
    // A point outside the image reads as background, which NextRouteColor never gives a route.
    if (!image.rect().contains(x, y)) return BackgroundColor;
    return FromQRgb(image.pixel(x, y));
}

void TFormBrvV1::PaintBox1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    TRouteInfo* route = RouteOfColor(ColorAt(x, y));
    if (route == nullptr) {
        ShowMessage("Click on a color!");
        return;
    }
    TFormAudioProperties* dialog = AudioProperties();
    dialog->SetRoute(route);
    const int result = dialog->exec();
    // The route may have gone while the dialog was open (its device was unplugged).
    if (result == TFormAudioProperties::mrAbort && dialog->Route() == route) {
        // The names are copied before RemoveRoute destroys the route.
        const std::string from = route->Router().AudioIn().Caps().ProductName;
        const std::string to = route->Router().AudioOut().Caps().ProductName;
        RemoveRoute(route);
        // The status line no longer names a route that is gone as if it ran.
        SetRouterStatus("Route from " + Quoted(from) + " to " + Quoted(to) + " removed.");
    }
}

// --- following the sound server ----------------------------------------------------------

bool TFormBrvV1::ReadCatalogue(TWaveKind kind, std::vector<TDeviceEntry>& list) const {
    // Stops at the first device whose caps cannot be read and returns false; callers then drop the
    // partial list.
    list.clear();
    const int n = FDriver->NumDevs(kind);
    for (int i = 0; i < n; ++i) {
        TWaveCaps caps;
        // A device that went between the two calls: try again at the next look.
        if (FDriver->GetDevCaps(kind, i, caps) != MMSYSERR_NOERROR) return false;
        list.push_back({caps.Ident.empty() ? caps.ProductName : caps.Ident, caps.ProductName});
    }
    return true;
}

void TFormBrvV1::RefreshDevices() {
    if (FDriver == nullptr || MixerLineControlLeft == nullptr) return;
    // Only the first look, made before the timer exists, counts as startup.
    const bool startup = !DeviceTimer;
    std::vector<TDeviceEntry> inList, outList;
    if (!ReadCatalogue(TWaveKind::In, inList) || !ReadCatalogue(TWaveKind::Out, outList)) {
        // A failed read forces polling even when the driver reports changes; the next successful
        // look lets UpdateDevicePoll decide again.
        if (DeviceTimer != nullptr) DeviceTimer->start();  // a look again soon, whatever reports come
        return;
    }
    UpdateDevicePoll();
    std::vector<std::string> notes;

    const std::string error = FDriver->CatalogueError();
    // A change of the catalogue error is said once, when it appears and when it clears.
    if (error != FCatalogueError) {
        FCatalogueError = error;
        notes.push_back(error.empty() ? "The sound system is back." : "No sound system: " + error);
    }

    auto indexOf = [](const std::vector<TDeviceEntry>& list, const std::string& ident) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].Ident == ident) return int(i);
        return -1;
    };

    // Routes whose devices are gone go first, each device saying how many it took.
    std::vector<std::pair<std::string, size_t>> gone;  // device name, routes removed
    // Counts removed routes per device name; a route that lost both ends counts for each. Two
    // routes from one unplugged microphone give one entry with 2.
    auto noteGone = [&gone](const std::string& name) {
        for (auto& g : gone)
            if (g.first == name) return &g.second;
        gone.emplace_back(name, 0);
        return &gone.back().second;
    };
    // Collected first because RemoveRoute erases from Routes, which the loop is walking.
    std::vector<TRouteInfo*> dead;
    for (const auto& r : Routes) {
        const TMMAudioIO& in = r->Router().AudioIn();
        const TMMAudioIO& out = r->Router().AudioOut();
        const bool inGone = indexOf(inList, IdentOf(in)) < 0;
        const bool outGone = indexOf(outList, IdentOf(out)) < 0;
        if (inGone) ++*noteGone(in.Caps().ProductName);
        if (outGone) ++*noteGone(out.Caps().ProductName);
        if (inGone || outGone) dead.push_back(r.get());
    }
    for (TRouteInfo* r : dead) RemoveRoute(r);

    // Panels follow only after dead routes are gone, so no route refers to a removed panel.
    FollowDevices(*MixerLineControlLeft, inList, notes, startup);
    FollowDevices(*MixerLineControlRight, outList, notes, startup);

    // The routes that stay keep their rows under the devices' new numbers.
    for (const auto& r : Routes) {
        TMMAudioIO& in = r->Router().AudioIn();
        TMMAudioIO& out = r->Router().AudioOut();
        if (int i = indexOf(inList, IdentOf(in)); i >= 0 && i != in.DeviceID()) in.SetDevice(i);
        if (int i = indexOf(outList, IdentOf(out)); i >= 0 && i != out.DeviceID()) out.SetDevice(i);
    }

    for (const auto& [name, count] : gone) {
        const std::string plain = "Device " + Quoted(name) + " was removed.";
        const std::string full = "Device " + Quoted(name) + " was removed, and with it " + CountRoutes(count) + ".";
        auto it = std::find(notes.begin(), notes.end(), plain);
        // FollowDevices' plain note is replaced by the fuller one; at startup, or with no panel to
        // drop, there is none, and the full note goes first.
        if (it != notes.end()) *it = full;
        else notes.insert(notes.begin(), full);
    }
    // Nothing is said when nothing changed, but the lines are always repainted.
    if (!notes.empty()) SetRouterStatus(Join(notes));
    PaintBox1->update();
}

void TFormBrvV1::FollowDevices(TMixerLineControl& column, const std::vector<TDeviceEntry>& list,
                               std::vector<std::string>& notes, bool startup) {
    // The left column holds the recording devices; meters and failed-meter tracking apply to it
    // only.
    const bool recording = &column == MixerLineControlLeft;
    auto indexOf = [&list](const std::string& ident) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].Ident == ident) return int(i);
        return -1;
    };

    // Panels of devices that are gone, and meters that stopped by themselves (they get a
    // new panel below).
    std::vector<TMixerPanel*> drop;
    // Collected before removing, since removal shifts the panel indices.
    for (size_t i = 0; i < column.PanelCount(); ++i) {
        TMixerPanel* panel = column.Panel(i);
        const int index = indexOf(panel->DeviceIdent());
        if (index < 0) {
            if (!startup) notes.push_back("Device " + Quoted(panel->DeviceName()) + " was removed.");
            drop.push_back(panel);
        } else if (recording && !panel->Router().Active()) {
            drop.push_back(panel);
        }
    }
    for (TMixerPanel* panel : drop) column.RemovePanel(panel);

    for (size_t i = 0; i < column.PanelCount(); ++i) {
        TMixerPanel* panel = column.Panel(i);
        const int index = indexOf(panel->DeviceIdent());
        // The removals above leave only panels whose device is listed, so the new index is never
        // -1.
        if (index != panel->DeviceIndex) {
            try {
                panel->Renumber(index);
            } catch (const std::exception&) {
                // Its name could not be read just now; the next look renumbers it.
            }
        }
    }

    // Devices that left the catalogue lose their failed mark, so one that returns gets a new try.
    if (recording)
        for (auto it = FFailedMeters.begin(); it != FFailedMeters.end();)
            it = indexOf(*it) < 0 ? FFailedMeters.erase(it) : std::next(it);

    for (size_t i = 0; i < list.size(); ++i) {
        const TDeviceEntry& device = list[i];
        if (column.PanelOfIdent(device.Ident) != nullptr) continue;
        // A recording device whose meter failed gets no new panel until it leaves and returns.
        if (recording && FFailedMeters.count(device.Ident) != 0) continue;
        try {
            TMixerPanel* panel = recording ? static_cast<TMixerPanel*>(MixerLineControlLeft->AddPanel(int(i)))
                                           : static_cast<TMixerPanel*>(MixerLineControlRight->AddPanel(int(i)));
            // The left column's width serves both.
            panel->resize(MixerLineControlLeft->width() - 21, panel->height());
            if (!startup) notes.push_back("Device " + Quoted(device.Name) + " was added.");
        } catch (const std::exception& e) {
            // This device stays without a panel; the others still get theirs.
            if (recording) FFailedMeters.insert(device.Ident);
            const std::string text = Quoted(device.Name) + ": " + e.what();
            notes.push_back(text);
            // At startup the error also appears as a message, queued so it shows once the event
            // loop runs.
            if (startup) QMetaObject::invokeMethod(this, [this, text] { ShowMessage(text); }, Qt::QueuedConnection);
        }
    }
    // Sorted last, after removals and additions.
    column.SortPanels();
}
