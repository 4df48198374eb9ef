// The search window as the tests open it: every option set by the test, whatever an earlier
// test's window saved, and rows selected by name.
#pragma once

#include "search/forms/FindFilesForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qntest {

// A shown search window on Folder with Masks; All Folders as asked, Refresh Results, Include
// Folder and Containing Folders off, everything else on, no patterns or limits.
inline std::unique_ptr<TFormFindFiles> OpenSearchWindow(const std::string& folder, const char* masks,
                                                        bool allFolders) {
    auto form = std::make_unique<TFormFindFiles>();
    form->show();
    form->EditDirectory->setCurrentText(QString::fromStdString(folder));
    form->EditFilter->setCurrentText(masks);
    form->EditFileNameRegExpr->setCurrentText("");
    form->EditTextInFile->setCurrentText("");
    form->EditComment->clear();
    form->EditSizeLow->clear();
    form->EditSizeHigh->clear();
    form->ApplyDatePreset("Disabled");
    for (QCheckBox* c : {form->CheckIncludeFolder, form->CheckContainingFolders, form->CheckRefreshResults})
        c->setChecked(false);
    for (QCheckBox* c :
         {form->CheckSubFolders, form->CheckClearDatabase, form->CheckFilterInclude, form->CheckTextInclude})
        c->setChecked(true);
    form->CheckAllFolders->setChecked(allFolders);
    return form;
}

// Selects the rows named, and only those.
inline void SelectRows(TFormFindFiles& form, const std::vector<std::string>& names) {
    form.Grid->clearSelection();
    for (int r = 0; r < form.Results().rowCount(); ++r)
        if (std::find(names.begin(), names.end(), form.Results().Name(r)) != names.end())
            form.Grid->selectionModel()->select(form.Results().index(r, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace qntest
