/*
 * Implements the history combo box: an editable QComboBox whose items carry a pinned flag in a
 * custom item-data role, with six tool buttons wired to the commands. Pinned items always form a
 * prefix of the list; PinnedCount, Remember, Move and TogglePin rely on that, and every insertion
 * goes at PinnedCount() or inside the matching part. Each command that changes items opens a
 * TKeepText scope, which blocks the combo's signals and on leaving restores the field's text and
 * refreshes the buttons. LoadHistory and SaveHistory map the list to numbered History and Pinned
 * values of a settings section.
 */
#include "ui/HistoryComboBox.h"

#include "common/QNMemIniFile.h"
#include "common/SysUtils.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace {

// Item-data role that holds each item's pinned flag as a bool; InsertEntry writes it and IsPinned
// reads it.
constexpr int PinnedRole = Qt::UserRole + 1;
// A bound on what a store may make us read: far beyond any history kept.
constexpr int MaxStoredItems = 10000;

// Value names of the store, e.g. key "Find" and n 3 give "FindHistory3" and "FindPinned3".
std::string HistoryName(const std::string& key, int n) { return key + "History" + std::to_string(n); }
std::string PinnedName(const std::string& key, int n) { return key + "Pinned" + std::to_string(n); }

// The value names of a section, compared ignoring case as the stores do.
std::set<std::string> ValueNames(const TCustomIniFile& store, const std::string& section) {
    // Read once per load or save, so each name test is a set lookup instead of a store read.
    TQNStringList names;
    store.ReadSection(section, names);
    std::set<std::string> out;
    for (int i = 0; i < names.Count(); ++i) out.insert(LowerCase(names[i]));
    return out;
}

bool Has(const std::set<std::string>& names, const std::string& name) { return names.count(LowerCase(name)) > 0; }

}  // namespace

// Restores the field's text (and the item it shows) when a change of the list is done;
// the combo box's signals wait meanwhile, so the change shows as none.
class TQNHistoryComboBox::TKeepText {
public:
    // Members initialise in declaration order, so the text is read before the blocker silences the
    // combo.
    explicit TKeepText(TQNHistoryComboBox& owner)
        : FOwner(owner), FText(owner.FCombo->currentText()), FBlocker(owner.FCombo) {}
    // The restored text may match no item (findText gives -1), so setEditText puts it back by
    // hand; UpdateButtons runs explicitly because the blocked currentTextChanged never reached it.
    ~TKeepText() {
        QComboBox* c = FOwner.FCombo;
        c->setCurrentIndex(c->findText(FText));
        if (c->currentText() != FText) c->setEditText(FText);
        FBlocker.unblock();
        FOwner.UpdateButtons();
    }
    TKeepText(const TKeepText&) = delete;
    TKeepText& operator=(const TKeepText&) = delete;

private:
    TQNHistoryComboBox& FOwner;
    QString FText;
    QSignalBlocker FBlocker;
};

TQNHistoryComboBox::TQNHistoryComboBox(QWidget* parent) : QWidget(parent) {
    // NoInsert keeps Enter from adding items; only Remember adds history.
    FCombo = new QComboBox(this);
    FCombo->setEditable(true);
    FCombo->setInsertPolicy(QComboBox::NoInsert);
    FCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FCombo->setMinimumContentsLength(12);
    FCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(FCombo, 1);

    struct TSpec {
        const char* Name;
        QStyle::StandardPixmap Icon;
        void (TQNHistoryComboBox::*Action)();
    };
    // The order must match THistoryButton, since Button() indexes FButtons by the enum's value.
    const TSpec specs[] = {
        {"Edit", QStyle::SP_FileDialogDetailedView, &TQNHistoryComboBox::EditSelected},
        {"New", QStyle::SP_FileIcon, &TQNHistoryComboBox::New},
        {"Delete", QStyle::SP_TrashIcon, &TQNHistoryComboBox::DeleteSelected},
        {"Up", QStyle::SP_ArrowUp, &TQNHistoryComboBox::MoveUp},
        {"Down", QStyle::SP_ArrowDown, &TQNHistoryComboBox::MoveDown},
        {"Pin", QStyle::SP_DialogApplyButton, &TQNHistoryComboBox::TogglePin},
    };
    for (size_t i = 0; i < std::size(specs); ++i) {
        auto* b = new QToolButton(this);
        b->setText(specs[i].Name);
        b->setToolTip(specs[i].Name);
        b->setObjectName(QString("Button") + specs[i].Name);
        b->setIcon(style()->standardIcon(specs[i].Icon));
        b->setAutoRaise(true);
        // NoFocus keeps keyboard focus in the field when a button is clicked.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, specs[i].Action);
        layout->addWidget(b);
        FButtons[i] = b;
    }
    Button(THistoryButton::Pin)->setCheckable(true);
    Button(THistoryButton::Pin)->setToolTip("Pin (pinned items stay at the top)");
    // Typing changes the selected item, so the buttons' enabled state follows every text change.
    connect(FCombo, &QComboBox::currentTextChanged, this, [this] { UpdateButtons(); });
    setFocusProxy(FCombo);
    UpdateButtons();
}

QToolButton* TQNHistoryComboBox::Button(THistoryButton which) const { return FButtons[static_cast<int>(which)]; }

void TQNHistoryComboBox::SetText(const QString& text) {
    // findText gives -1 for a text not in the list, which leaves no item current; setEditText then
    // shows the text anyway.
    FCombo->setCurrentIndex(FCombo->findText(text));
    if (FCombo->currentText() != text) FCombo->setEditText(text);
}

QStringList TQNHistoryComboBox::Items() const {
    QStringList out;
    for (int i = 0; i < FCombo->count(); ++i) out << FCombo->itemText(i);
    return out;
}

bool TQNHistoryComboBox::IsPinned(int index) const { return FCombo->itemData(index, PinnedRole).toBool(); }

// Counts only the leading run of pinned items, valid because pinned items are kept at the top.
int TQNHistoryComboBox::PinnedCount() const {
    int n = 0;
    while (n < FCombo->count() && IsPinned(n)) ++n;
    return n;
}

int TQNHistoryComboBox::SelectedIndex() const {
    const QString text = FCombo->currentText();
    // findText matches exactly and case-sensitively, so "abc" does not select an item "ABC"; an
    // empty field selects nothing.
    return text.isEmpty() ? -1 : FCombo->findText(text);
}

void TQNHistoryComboBox::SetMaxHistory(int count) {
    // A count of 0 or below becomes 1.
    FMaxHistory = std::max(1, count);
    TKeepText keep(*this);
    ApplyLimit();
}

void TQNHistoryComboBox::InsertEntry(int index, const QString& text, bool pinned) {
    FCombo->insertItem(index, pinned ? style()->standardIcon(QStyle::SP_DialogApplyButton) : QIcon(), text);
    FCombo->setItemData(index, pinned, PinnedRole);
    FCombo->setItemData(index, pinned ? QVariant("Pinned") : QVariant(), Qt::ToolTipRole);
}

bool TQNHistoryComboBox::TakeEntry(int index) {
    const bool pinned = IsPinned(index);
    FCombo->removeItem(index);
    return pinned;
}

// Removes from the bottom, where the oldest unpinned items are: with 2 pinned, 5 others and a
// limit of 3, the last two go.
void TQNHistoryComboBox::ApplyLimit() {
    while (FCombo->count() - PinnedCount() > FMaxHistory) FCombo->removeItem(FCombo->count() - 1);
}

void TQNHistoryComboBox::Remember() {
    const QString text = FCombo->currentText();
    if (text.trimmed().isEmpty()) return;
    // Opened before the pinned check, so the early return at a pinned item still restores the
    // text.
    TKeepText keep(*this);
    const int index = FCombo->findText(text);
    if (index >= 0 && IsPinned(index)) return;
    if (index >= 0) TakeEntry(index);
    // PinnedCount is taken after the old copy is removed, so the text lands at the top of the
    // unpinned part.
    InsertEntry(PinnedCount(), text, false);
    ApplyLimit();
}

void TQNHistoryComboBox::New() {
    FCombo->setCurrentIndex(-1);
    FCombo->clearEditText();
    FCombo->setFocus();
}

std::optional<QString> TQNHistoryComboBox::AskItemText(const QString& text) {
    // The hook lets callers supply the new text without a modal dialog; a cancelled dialog gives
    // nullopt.
    if (OnEditItem) return OnEditItem(text);
    bool ok = false;
    const QString changed =
        QInputDialog::getText(this, "Edit", "History entry:", QLineEdit::Normal, text, &ok);
    return ok ? std::optional<QString>(changed) : std::nullopt;
}

void TQNHistoryComboBox::EditSelected() {
    const int index = SelectedIndex();
    if (index < 0) return;
    const QString old = FCombo->itemText(index);
    const std::optional<QString> changed = AskItemText(old);
    if (!changed || changed->trimmed().isEmpty() || *changed == old) return;
    {
        TKeepText keep(*this);
        // The item keeps its place and pin; another copy of the new text goes.
        const int other = FCombo->findText(*changed);
        FCombo->setItemText(index, *changed);
        if (other >= 0) FCombo->removeItem(other);
    }
    // Runs after TKeepText has restored the old text and unblocked signals, so this change reaches
    // UpdateButtons through currentTextChanged.
    FCombo->setCurrentIndex(FCombo->findText(*changed));
    FCombo->setEditText(*changed);
}

void TQNHistoryComboBox::DeleteSelected() {
    const int index = SelectedIndex();
    if (index < 0) return;
    // The field keeps its text, which now matches no item, so the buttons for a selection turn
    // off.
    TKeepText keep(*this);
    TakeEntry(index);
}

void TQNHistoryComboBox::Move(int delta) {
    const int index = SelectedIndex();
    const int target = index + delta;
    // A move may not cross the pinned boundary: with 2 pinned items, index 2 moving up targets
    // pinned index 1 and nothing happens.
    if (index < 0 || target < 0 || target >= FCombo->count() || IsPinned(target) != IsPinned(index)) return;
    TKeepText keep(*this);
    const QString text = FCombo->itemText(index);
    const bool pinned = TakeEntry(index);
    InsertEntry(target, text, pinned);
}

void TQNHistoryComboBox::MoveUp() { Move(-1); }
void TQNHistoryComboBox::MoveDown() { Move(+1); }

void TQNHistoryComboBox::TogglePin() {
    const int index = SelectedIndex();
    if (index < 0) return;
    TKeepText keep(*this);
    const QString text = FCombo->itemText(index);
    const bool wasPinned = TakeEntry(index);
    // PinnedCount is counted after removal, so pinning lands at the end of the pinned part and
    // unpinning at the top of the others.
    InsertEntry(PinnedCount(), text, !wasPinned);
    // Unpinning can exceed the limit: with a limit of 1, unpinning pushes the one older unpinned
    // item out.
    ApplyLimit();
}

void TQNHistoryComboBox::UpdateButtons() {
    const int index = SelectedIndex();
    const bool selected = index >= 0;
    // Same rule as Move, so Up and Down are enabled exactly when the move would happen.
    const auto movable = [&](int target) {
        return selected && target >= 0 && target < FCombo->count() && IsPinned(target) == IsPinned(index);
    };
    Button(THistoryButton::Edit)->setEnabled(selected);
    Button(THistoryButton::Delete)->setEnabled(selected);
    Button(THistoryButton::Up)->setEnabled(movable(index - 1));
    Button(THistoryButton::Down)->setEnabled(movable(index + 1));
    Button(THistoryButton::Pin)->setEnabled(selected);
    Button(THistoryButton::Pin)->setChecked(selected && IsPinned(index));
}

void TQNHistoryComboBox::LoadHistory(const TCustomIniFile& store, const std::string& section,
                                     const std::string& key) {
    const std::set<std::string> names = ValueNames(store, section);
    std::vector<QString> pinned, others;
    QStringList seen;
    // Stops at the first missing HistoryN or after MaxStoredItems values, whichever comes first.
    for (int n = 0; n < MaxStoredItems && Has(names, HistoryName(key, n)); ++n) {
        const QString text = QString::fromStdString(store.ReadString(section, HistoryName(key, n), ""));
        // Blank texts and case-sensitive repeats are dropped; the first copy wins, with its own
        // pin flag.
        if (text.trimmed().isEmpty() || seen.contains(text)) continue;
        seen << text;
        (store.ReadBool(section, PinnedName(key, n), false) ? pinned : others).push_back(text);
    }
    TKeepText keep(*this);
    // Signals stay blocked through clear, and TKeepText restores the field's text afterwards.
    FCombo->clear();
    for (const QString& t : pinned) InsertEntry(FCombo->count(), t, true);
    for (const QString& t : others) InsertEntry(FCombo->count(), t, false);
    ApplyLimit();
}

void TQNHistoryComboBox::SaveHistory(TCustomIniFile& store, const std::string& section,
                                     const std::string& key) const {
    // Names are read before any write, so every Has below reflects the store as it was.
    const std::set<std::string> names = ValueNames(store, section);
    const int count = FCombo->count();
    for (int n = 0; n < count; ++n) {
        const std::string text = FCombo->itemText(n).toStdString();
        // A value is written only when absent or different, so an unchanged history writes
        // nothing.
        if (!Has(names, HistoryName(key, n)) || store.ReadString(section, HistoryName(key, n), "") != text)
            store.WriteString(section, HistoryName(key, n), text);
        if (IsPinned(n) && !store.ReadBool(section, PinnedName(key, n), false))
            store.WriteString(section, PinnedName(key, n), "1");
        else if (!IsPinned(n) && Has(names, PinnedName(key, n)))
            store.DeleteKey(section, PinnedName(key, n));
    }
    // Deletes the values a longer saved history left after the last item, up to the first gap.
    for (int n = count; n < MaxStoredItems && Has(names, HistoryName(key, n)); ++n) {
        store.DeleteKey(section, HistoryName(key, n));
        if (Has(names, PinnedName(key, n))) store.DeleteKey(section, PinnedName(key, n));
    }
}
