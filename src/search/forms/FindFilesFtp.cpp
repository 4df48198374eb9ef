// The search window's "FTP Accounts": the stored FTP sites listed, added, edited and
// deleted, and connected as the engine's first or second FTP client. Logins the search
// needs ask through the "FTP Login" dialog.
#include "search/forms/FindFilesForm.h"

#include "ftp/FtpSites.h"
#include "ftp/QNFtpClient.h"
#include "ftp/forms/FtpLoginForm.h"
#include "ui/LogMemo.h"

#include <QMenu>
#include <QTableWidget>

// If the stored sites cannot be read, the error is logged and the assignment does not happen, so
// FFtpSites keeps its earlier value. Every handler below tests FFtpSites for null before using it.
void TFormFindFiles::BuildFtpAccounts() {
    try {
        FFtpSites = OpenFtpSites();
    } catch (const std::exception& e) {
        Memo->AddLine(std::string("The stored FTP sites cannot be read: ") + e.what());
    }
    // One login prompt is made for the whole window. The engine's FTP logins reach the window's
    // OnExec and SetStatusText through these two callbacks.
    FFtpPrompt = std::make_unique<TFtpLoginPromptForm>(this);
    FFtpPrompt->OnExecLogin = [this](TFormFtpLogin& dialog) { return OnExec(dialog); };
    FFtpPrompt->OnStatus = [this](const std::string& text) { SetStatusText(text); };
    // The engine gets raw pointers, so the prompt and the sites must outlive its use of them. The
    // sites pointer may be null here when reading them failed.
    FEngine->SetFtpLogin(FFtpPrompt.get(), FFtpSites.get());

    // The menu's parent is the window, so it lives as long as the window, which the popup lambda's
    // raw pointer relies on. The indices 0 and 1 given to ConnectFtpAccount become the engine's
    // clients 1 and 2.
    auto* menu = new QMenu(this);
    menu->addAction("New", this, [this] { EditFtpAccount(true); });
    menu->addAction("Edit", this, [this] { EditFtpAccount(false); });
    menu->addAction("Delete", this, [this] { DeleteFtpAccount(); });
    menu->addAction("Connect FTP1", this, [this] { ConnectFtpAccount(0); });
    menu->addAction("Connect FTP2", this, [this] { ConnectFtpAccount(1); });
    // With CustomContextMenu set, the table emits customContextMenuRequested instead of showing a
    // menu of its own. Single row selection means SelectedFtpAccount always speaks of one row.
    FtpAccounts->setContextMenuPolicy(Qt::CustomContextMenu);
    FtpAccounts->setSelectionBehavior(QAbstractItemView::SelectRows);
    FtpAccounts->setSelectionMode(QAbstractItemView::SingleSelection);
    // The requested point comes in viewport coordinates, so it is mapped from the viewport to
    // place the popup under the cursor.
    connect(FtpAccounts, &QTableWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(FtpAccounts->viewport()->mapToGlobal(p)); });
    // The double-click has already made the clicked row current, and EditFtpAccount(false) edits
    // the current row.
    connect(FtpAccounts, &QTableWidget::cellDoubleClicked, this, [this] { EditFtpAccount(false); });
}

// The table is always emptied first, so it stays empty when the sites could not be read. Column 0
// holds the site name, which SelectedFtpAccount and the findItems lookup after an edit use as the
// key.
void TFormFindFiles::FillFtpAccounts() {
    FtpAccounts->setRowCount(0);
    if (!FFtpSites) return;
    for (const TFtpSiteEntry& site : ListFtpSites(*FFtpSites)) {
        const int r = FtpAccounts->rowCount();
        FtpAccounts->insertRow(r);
        FtpAccounts->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(site.Name)));
        FtpAccounts->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(site.Server)));
        FtpAccounts->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(site.UserName)));
    }
}

// Returns an empty string when no row is current or the row has no name item. Every caller treats
// the empty string as "nothing selected".
std::string TFormFindFiles::SelectedFtpAccount() const {
    const int r = FtpAccounts->currentRow();
    const QTableWidgetItem* item = r >= 0 ? FtpAccounts->item(r, 0) : nullptr;
    return item ? item->text().toStdString() : std::string();
}

// Returns nullopt in four cases: no sites, a search running, Edit with no selection, or
// EditFtpSite giving back no key (as when the dialog is not completed). A new account starts from
// an empty name.
std::optional<std::string> TFormFindFiles::EditFtpAccount(bool isNew) {
    if (!FFtpSites || FSearching) return std::nullopt;
    const std::string name = isNew ? std::string() : SelectedFtpAccount();
    if (!isNew && name.empty()) {
        SetStatusText("Select an FTP account.");
        return std::nullopt;
    }
    TFormFtpLogin dialog(this);
    // The dialog's exec goes through the window's OnExec, like every other dialog of the window.
    dialog.OnExec = [this](TFormFtpLogin& d) { return OnExec(d); };
    const std::optional<std::string> key = EditFtpSite(dialog, *FFtpSites, name);
    if (!key) return std::nullopt;
    // The table is refilled so an added or renamed site shows. Then the first cell whose text
    // exactly equals the returned key becomes current.
    FillFtpAccounts();
    const QList<QTableWidgetItem*> found = FtpAccounts->findItems(QString::fromStdString(*key), Qt::MatchExactly);
    if (!found.isEmpty()) FtpAccounts->setCurrentItem(found.first());
    return key;
}

void TFormFindFiles::DeleteFtpAccount() {
    const std::string name = SelectedFtpAccount();
    // Nothing happens, silently, when no row is selected, the sites are missing, a search runs, or
    // the question is declined.
    if (name.empty() || !FFtpSites || FSearching || !OnAsk("Do you want to detete FTP account " + name)) return;
    // The table is refilled even when the deletion reports failure.
    if (DeleteFtpSite(*FFtpSites, name)) Memo->AddLine("FTP account " + name + " deleted.");
    FillFtpAccounts();
}

// client 0 or 1 selects the engine's client 1 or 2. Returns whether the login succeeded, and logs
// either outcome.
bool TFormFindFiles::ConnectFtpAccount(int client) {
    const std::string name = SelectedFtpAccount();
    if (FSearching) return false;
    if (name.empty() || !FFtpSites) {
        SetStatusText("Select an FTP account.");
        return false;
    }
    // The site's login data is found by name. Its server and user name then pick the site record
    // that ApplyFtpSite puts onto the client before logging in.
    const std::optional<TFtpLoginData> data = ReadFtpSiteData(*FFtpSites, name);
    if (!data) return false;
    TQNFtpClient& ftp = FEngine->FtpClient(client + 1);
    ApplyFtpSite(ftp, ReadFtpSite(*FFtpSites, data->Server, data->UserName), *FFtpSites);
    const bool connected = FtpLogin(ftp, FFtpPrompt.get(), true, FFtpSites.get());
    const std::string which = client == 0 ? "FTP1" : "FTP2";  // the engine's clients 1 and 2
    Memo->AddLine(connected ? which + " connected to " + ftp.HostName + " as " + ftp.UserName + "."
                            : which + " not connected: " + ftp.ErrorMessage());
    return connected;
}
