// The history combo box of the tool windows: an editable combo box that keeps the values
// entered before, with small buttons beside it to look after that history:
//
//   Edit    changes the text of the selected history item in place (a line-input dialog);
//           the field shows the new text, and another item of that text goes
//   New     empties the field for a new value
//   Delete  removes the selected item from the history (the field keeps its text)
//   Up/Down move the selected item one place within its part of the list
//   Pin     pins or unpins the selected item
//
// The selected item is the history item whose text the field shows exactly; when the field
// shows a text that is not in the history, Edit, Delete, Up, Down and Pin have nothing to
// act on and are disabled.
//
// The list has two parts: the pinned items at the top (marked with an icon, in the order the
// user gave them) and below them the others, the most recent first. Remember() puts the
// field's text at the top of the second part, once: an item of that text already there
// moves up, a pinned one stays where it is. The second part holds at most MaxHistory()
// items; the oldest go first. Pinned items never count towards that limit and are never
// pushed out. Pinning moves an item to the end of the pinned part; unpinning moves it to
// the top of the others.
//
// Changing the history (Up, Down, Delete, Pin, Remember, LoadHistory) never changes the
// field's text; only New and Edit do.
//
// In a settings store the history is one value per item, in list order from 0:
//   Key + "History" + N    the item's text
//   Key + "Pinned" + N     "1" when the item is pinned (absent otherwise)
// The list ends at the first N without a History value. Saving removes what a longer
// earlier history left behind; loading skips empty and repeated texts, puts pinned items
// first and applies the limit.
#pragma once

#include <QComboBox>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QToolButton;
class TCustomIniFile;

enum class THistoryButton { Edit, New, Delete, Up, Down, Pin };

class TQNHistoryComboBox : public QWidget {
    Q_OBJECT
public:
    explicit TQNHistoryComboBox(QWidget* parent = nullptr);

    QComboBox* ComboBox() const { return FCombo; }
    QToolButton* Button(THistoryButton which) const;

    // The field's text; setting the text of a history item makes that item the current one.
    QString Text() const { return FCombo->currentText(); }
    void SetText(const QString& text);

    // The history in list order, and whether an item is pinned.
    QStringList Items() const;
    bool IsPinned(int index) const;
    int PinnedCount() const;
    // The item the field shows, or -1.
    int SelectedIndex() const;

    // The most unpinned items kept (30 unless set; at least 1).
    int MaxHistory() const { return FMaxHistory; }
    void SetMaxHistory(int count);

    // Adds the field's text to the history (nothing for a blank text).
    void Remember();

    // The buttons' commands.
    void New();
    void EditSelected();
    void DeleteSelected();
    void MoveUp();
    void MoveDown();
    void TogglePin();

    // Reads or writes the history as the values Key + "History" + N and Key + "Pinned" + N
    // of Section. Saving writes only what differs from what the store holds.
    void LoadHistory(const TCustomIniFile& store, const std::string& section, const std::string& key);
    void SaveHistory(TCustomIniFile& store, const std::string& section, const std::string& key) const;

    // Asked by Edit for the new text of an item (nullopt: cancelled). Unset, a line-input
    // dialog asks.
    std::function<std::optional<QString>(const QString& text)> OnEditItem;

private:
    class TKeepText;
    void InsertEntry(int index, const QString& text, bool pinned);
    // Removes the item and says whether it was pinned.
    bool TakeEntry(int index);
    void Move(int delta);
    void ApplyLimit();
    void UpdateButtons();
    std::optional<QString> AskItemText(const QString& text);

    QComboBox* FCombo = nullptr;
    QToolButton* FButtons[6] = {};
    int FMaxHistory = 30;
};
