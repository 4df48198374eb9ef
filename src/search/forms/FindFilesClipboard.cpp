// The search window's clipboard: Copy, Cut and Paste of result locations, in the forms the
// desktop's file managers use and in the window's own.
#include "search/forms/FindFilesForm.h"

#include "common/QNStringUtils.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"
#include "locations/DirectoryParts.h"
#include "ui/LogMemo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

namespace {

const char* const OwnFormat = "application/x-quennick-locations";
const char* const GnomeFormat = "x-special/gnome-copied-files";
const char* const KdeCutFormat = "application/x-kde-cutselection";

// The files a file manager put: its uri-list, or the URIs after the gnome format's first
// line ("copy" or "cut") when that is all there is.
QList<QUrl> DesktopFileUrls(const QMimeData& m) {
    QList<QUrl> urls = m.urls();
    if (!urls.isEmpty() || !m.hasFormat(GnomeFormat)) return urls;
    const QList<QByteArray> lines = m.data(GnomeFormat).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
    return urls;
}

}  // namespace

bool TFormFindFiles::ClipboardHasFiles() {
    const QMimeData* m = QApplication::clipboard()->mimeData();
    if (!m) return false;
    if (m->hasFormat(OwnFormat)) return true;
    for (const QUrl& u : DesktopFileUrls(*m))
        if (u.isLocalFile()) return true;
    return false;
}

void TFormFindFiles::CopySelected(bool cut) {
    const std::vector<std::string> chosen = SelectedLocations();
    if (chosen.empty()) return;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    QString text, own;
    for (const std::string& l : chosen) {
        const QString location = QString::fromStdString(l);
        if (IsLocalAbsolutePath(l)) urls << QUrl::fromLocalFile(location);
        text += location + "\n";
        // One location a line, encoded: a name may hold a line break.
        own += QString::fromLatin1(QUrl::toPercentEncoding(location, "/:")) + "\n";
    }
    mime->setUrls(urls);
    mime->setText(text);
    QByteArray gnome = cut ? "cut" : "copy";
    for (const QUrl& u : urls) gnome += "\n" + u.toEncoded();
    mime->setData(GnomeFormat, gnome);
    if (cut) mime->setData(KdeCutFormat, "1");
    mime->setData(OwnFormat, (QByteArray(cut ? "cut\n" : "copy\n") + own.toUtf8()));
    QApplication::clipboard()->setMimeData(mime);
}

void TFormFindFiles::PasteIntoSelected() {
    const QMimeData* m = QApplication::clipboard()->mimeData();
    const std::vector<std::string> target = SelectedLocations();
    if (!m || target.empty() || FSearching) return;
    // What to paste, and whether it was cut: the window's own list, else a file manager's.
    std::vector<std::string> sources;
    bool cut = false;
    if (m->hasFormat(OwnFormat)) {
        const QStringList lines = QString::fromUtf8(m->data(OwnFormat)).split('\n', Qt::SkipEmptyParts);
        cut = !lines.isEmpty() && lines.first() == "cut";
        for (qsizetype i = 1; i < lines.size(); ++i)
            sources.push_back(QUrl::fromPercentEncoding(lines[i].toLatin1()).toStdString());
    } else {
        // A file manager names a folder without a closing "/".
        for (const QUrl& u : DesktopFileUrls(*m)) {
            if (!u.isLocalFile()) continue;
            std::string path = u.toLocalFile().toStdString();
            if (!path.ends_with('/') && DirectoryExists(path)) path += '/';
            sources.push_back(path);
        }
        cut = m->data(GnomeFormat).startsWith("cut") || m->data(KdeCutFormat) == "1";
    }
    FEngine->Resume();
    const TFindFiles::TPasteResult pasted = FEngine->PasteInto(sources, FolderOfLine(target.front()), cut);
    Memo->AddLine(std::to_string(pasted.Files) + (cut ? " files moved." : " files copied."));
    // A cut is pasted once; what could not be moved stays on the clipboard to try again.
    if (cut && pasted.Done == int(sources.size())) {
        QApplication::clipboard()->clear();
        Paste1->setEnabled(false);
    }
}
