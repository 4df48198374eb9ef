/*
 * A fixed-size dialog for the recording side of one route: a vertical slider sets that side's
 * volume and a vertical bar shows its level. SetRoute attaches the dialog by installing an OnLevel
 * receiver on the route's recording side, and Detach removes it. Detach runs when the dialog is
 * closed, given another route, told by RouteGone that its route is going, or destroyed, so no
 * level arrives from a route the dialog has left. The slider runs inverted: a slider value v means
 * volume 100 - v.
 */
#include "audio/forms/AudioProperties.h"

#include "audio/MMAudioRouter.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

TFormAudioProperties::TFormAudioProperties(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("FormAudioProperties");
    setWindowTitle("Audio Properties");
    setFixedSize(188, 172);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setOrientation(Qt::Vertical);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setGeometry(14, 12, 17, 148);

    TrackBar = new QSlider(Qt::Vertical, this);
    TrackBar->setObjectName("TrackBar");
    TrackBar->setRange(0, 100);
    TrackBar->setTickInterval(10);
    TrackBar->setTickPosition(QSlider::TicksRight);
    TrackBar->setPageStep(10);
    // Position 0 at the top; the arrow keys move the way they point.
    TrackBar->setInvertedAppearance(true);
    TrackBar->setInvertedControls(true);
    TrackBar->setGeometry(38, 8, 45, 156);
    connect(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });

    Button1 = new QPushButton("O&k", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button1->setGeometry(96, 12, 84, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    Button2 = new QPushButton("Remove Route", this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(96, 44, 84, 25);
    // Remove Route closes the dialog with the mrAbort result, so the caller can tell it apart from
    // Ok's accept.
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrAbort); });
    // Both buttons as wide as the wider caption needs, at the right edge.
    const int width = std::max({84, Button1->sizeHint().width(), Button2->sizeHint().width()});
    Button1->setGeometry(188 - 6 - width, 12, width, 25);
    Button2->setGeometry(188 - 6 - width, 44, width, 25);
    LabelVolume = new QLabel(this);
    LabelVolume->setObjectName("LabelVolume");
    LabelVolume->setGeometry(188 - 6 - width, 80, width, 25);
    LabelVolume->setAlignment(Qt::AlignCenter);
    QFont big = LabelVolume->font();
    big.setBold(true);
    LabelVolume->setFont(big);
}

TFormAudioProperties::~TFormAudioProperties() { Detach(); }

void TFormAudioProperties::SetRoute(TRouteInfo* route) {
    Detach();
    FRoute = route;
    if (FRoute == nullptr) return;
    TMMAudioIn& in = FRoute->Router().AudioIn();
    QPointer<TFormAudioProperties> self(this);
    // The receiver holds a QPointer, so a level that arrives after the dialog is gone is dropped
    // instead of reaching a freed widget.
    in.SetOnLevel([self](TMMAudioIO& sender, int level) {
        if (self) self->SetLevel(sender, level);
    });
    const QSignalBlocker quiet(TrackBar);  // showing the volume does not change it
    TrackBar->setValue(100 - in.Volume());
    // Which route this is, and its volume in percent beside the slider.
    setWindowTitle(QString::fromStdString(in.Caps().ProductName + " \u2192 " +
                                          FRoute->Router().AudioOut().Caps().ProductName));
    // Called directly because the signal blocker kept TrackBarChange from running.
    ShowVolume();
}

void TFormAudioProperties::ShowVolume() { LabelVolume->setText(QString("%1 %").arg(100 - TrackBar->value())); }

void TFormAudioProperties::TrackBarChange() {
    if (FRoute != nullptr) FRoute->Router().AudioIn().SetVolume(100 - TrackBar->value());
    ShowVolume();
}

void TFormAudioProperties::SetLevel(TMMAudioIO&, int level) { ProgressBar->setValue(std::clamp(level, 0, 100)); }

void TFormAudioProperties::RouteGone(TRouteInfo* route) {
    // Only the route this dialog shows is acted on. Its level receiver is removed while the router
    // still exists.
    if (route == nullptr || route != FRoute) return;
    Detach();
    FRoute = nullptr;
    // reject goes through done, which calls Detach again; with FRoute cleared, that second call
    // only resets the bar.
    if (isVisible()) reject();
}

void TFormAudioProperties::done(int result) {
    // A closed dialog shows no level.
    Detach();
    QDialog::done(result);
}

void TFormAudioProperties::Detach() {
    // FRoute is left as it is: SetRoute overwrites it and RouteGone clears it.
    if (FRoute != nullptr) FRoute->Router().AudioIn().SetOnLevel(nullptr);
    ProgressBar->setValue(0);
}
