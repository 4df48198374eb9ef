// The search window's clipboard: Copy, Cut and Paste of result locations, in the forms the
// desktop's file managers use and in the window's own.
#include "search/forms/FindFilesForm.h"

#include "common/QNStringUtils.h"
#include "common/SysUtils.h"
#include "common/ifutils.h"
#include "locations/BackupFileParts.h"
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
    const std::string& row = target.front();
    const std::string folder = row.ends_with('/') ? row : row.substr(0, row.rfind('/') + 1);
    FEngine->Resume();
    TCopyResult total;
    int expected = 0;
    for (const std::string& source : sources) {
        if (source.ends_with('/')) {
            const std::string name = WithoutTrailingSlash(source);
            const int folders = total.Folders;
            PasteFolder(source, folder + name.substr(name.rfind('/') + 1) + "/", cut, total);
            expected += total.Folders > folders ? 0 : 1;
            continue;
        }
        ++expected;
        std::string dest = folder + source.substr(source.rfind('/') + 1);
        if (dest == source && cut) {
            // A cut into the folder it is in: it is there already.
            Memo->AddLine("Not moved: " + source + " is in that folder already.");
            continue;
        }
        if (dest == source) {
            // Onto itself: the copy becomes the file's next backup.
            TBackupFileParts parts(FEngine.get());
            parts.SetLocation(source);
            dest = parts.GetBackupName(true);
        } else if (FEngine->EntryExists(dest)) {
            Memo->AddLine("Not pasted: " + dest + " is there already.");
            continue;
        }
        TFileInfoRec info;
        FEngine->FindOne(source, info);
        TCopyResult result;
        try {
            if (cut) {
                auto from = CreateParts(FEngine.get(), source), to = CreateParts(FEngine.get(), dest);
                from->URLMoveTo(*to, 1, result);
            } else {
                FEngine->CopyLocation(source, dest, result, 1, info);
            }
        } catch (const std::exception& e) {
            Memo->AddLine("Not pasted: " + source + ": " + e.what());
            continue;
        }
        total.Files += result.Files;
        if (result.Files > 0) --expected;
    }
    Memo->AddLine(std::to_string(total.Files) + (cut ? " files moved." : " files copied."));
    // A cut is pasted once; what could not be moved stays on the clipboard to try again.
    if (cut && expected == 0) {
        QApplication::clipboard()->clear();
        Paste1->setEnabled(false);
    }
}


void TFormFindFiles::PasteFolder(const std::string& source, const std::string& dest, bool cut, TCopyResult& total) {
    if (dest == source) {
        Memo->AddLine("Not pasted: " + source + " is in that folder already.");
        return;
    }
    if (dest.starts_with(source)) {
        Memo->AddLine("Not pasted: " + source + " cannot go into itself.");
        return;
    }
    if (FEngine->EntryExists(dest)) {
        Memo->AddLine("Not pasted: " + dest + " is there already.");
        return;
    }
    // A folder of this computer moves in one step where the file system allows it.
    if (cut && IsLocalAbsolutePath(source) && IsLocalAbsolutePath(dest)) {
        TCopyResult moved;
        FEngine->MoveLocation(source, dest, moved, 1);
        if (moved.Folders > 0) {
            ++total.Folders;
            return;
        }
    }
    // Else file by file: every folder and file below it, then (for a cut) the source once
    // every copy is there.
    TQNMemIniFile scratch;
    const TQNStringList& found = FEngine->FindFiles("*", source, false, nullptr, "PasteFiles", "", "", &scratch,
                                                    fsRecurse | fsFolders);
    const TQNStringList* infos = scratch.FindSection("PasteFiles\"FileInfo");
    bool complete = !FEngine->LastSearchIncomplete();
    TQNStringList copied;
    auto made = CreateParts(FEngine.get(), dest);
    made->ForceContainerToExist();
    for (int i = 0; i < found.Count() && FEngine->Continue(); ++i) {
        const std::string& from = found[i];
        if (!from.starts_with(source)) continue;
        const std::string to = dest + from.substr(source.size());
        try {
            if (from.ends_with('/')) {
                CreateParts(FEngine.get(), to)->ForceContainerToExist();
                continue;
            }
            TFileInfoRec info;
            if (infos && i < infos->Count()) info = TFileInfoRec::FromHex((*infos)[i]).value_or(TFileInfoRec{});
            TCopyResult result;
            FEngine->CopyLocation(from, to, result, 1, info);
            total.Files += result.Files;
            if (result.Files > 0) copied.Add(from);
            else complete = false;
        } catch (const std::exception& e) {
            Memo->AddLine("Not pasted: " + from + ": " + e.what());
            complete = false;
        }
    }
    if (!complete || !FEngine->Continue()) {
        Memo->AddLine("Not all of " + source + " could be copied" + (cut ? ": it stays where it was." : "."));
        return;
    }
    if (cut) {
        TCopyResult deleted;
        FEngine->DeleteList(copied, true, deleted, false, true);
        FEngine->RemoveEmptyFolders(source, nullptr, true);
    }
    ++total.Folders;
}
