// The history combo box: Remember, the buttons beside it, pinned items and the limit, and
// the history kept in a settings store.
#include "ui/HistoryComboBox.h"

#include "common/QNMemIniFile.h"
#include "platform/RegistryStore.h"

#include "support/QtTestSupport.h"

#include <gtest/gtest.h>

#include <QToolButton>

namespace {

const auto* const QtEnv = qntest::AddQtEnvironment("test_ui");

// The list as one line, pinned items marked "*": "*p1 *p2 a b c".
std::string Shown(const TQNHistoryComboBox& box) {
    std::string out;
    for (int i = 0; i < box.ComboBox()->count(); ++i) {
        if (!out.empty()) out += " ";
        if (box.IsPinned(i)) out += "*";
        out += box.ComboBox()->itemText(i).toStdString();
        // Pinned items, and they alone, carry the marker icon.
        EXPECT_EQ(box.ComboBox()->itemIcon(i).isNull(), !box.IsPinned(i)) << out;
    }
    return out;
}

void RememberAll(TQNHistoryComboBox& box, std::initializer_list<const char*> texts) {
    for (const char* t : texts) {
        box.SetText(t);
        box.Remember();
    }
}

// What the user does: picks Text from the list when it is there, else types it.
void Choose(TQNHistoryComboBox& box, const QString& text) {
    const int index = box.ComboBox()->findText(text);
    if (index >= 0) box.ComboBox()->setCurrentIndex(index);
    else box.ComboBox()->setEditText(text);
}

// "*p1 *p2 a b c", the field showing Text.
void Fill(TQNHistoryComboBox& box, const QString& text) {
    RememberAll(box, {"p1", "p2", "c", "b", "a"});
    for (const char* p : {"p1", "p2"}) {
        Choose(box, p);
        box.TogglePin();
    }
    Choose(box, text);
    ASSERT_EQ(Shown(box), "*p1 *p2 a b c");
}

TEST(HistoryComboBox, RememberKeepsOneCopyAtTheTopAndPinnedItemsOutliveTheLimit) {
    TQNHistoryComboBox box;
    RememberAll(box, {"a", "b", "c", "a", " ", ""});
    EXPECT_EQ(Shown(box), "a c b");
    EXPECT_EQ(box.Text(), "");

    Choose(box, "b");
    box.TogglePin();
    RememberAll(box, {"c", "b"});  // a pinned item stays where it is
    EXPECT_EQ(Shown(box), "*b c a");
    EXPECT_EQ(box.Text(), "b");

    box.SetMaxHistory(3);
    RememberAll(box, {"v1", "v2", "v3", "v4", "v5"});
    EXPECT_EQ(Shown(box), "*b v5 v4 v3");
    box.SetMaxHistory(1);
    EXPECT_EQ(Shown(box), "*b v5");
    EXPECT_EQ(box.Text(), "v5");
}

TEST(HistoryComboBox, TheButtonsActOnTheItemTheFieldShows) {
    struct TCase {
        const char* Text;
        THistoryButton Button;
        const char* EditAnswer;  // null: Edit is cancelled
        const char* Items;
        const char* TextAfter;
    };
    const TCase cases[] = {
        {"b", THistoryButton::Up, nullptr, "*p1 *p2 b a c", "b"},
        {"b", THistoryButton::Down, nullptr, "*p1 *p2 a c b", "b"},
        {"a", THistoryButton::Up, nullptr, "*p1 *p2 a b c", "a"},  // never into the pinned part
        {"p2", THistoryButton::Down, nullptr, "*p1 *p2 a b c", "p2"},
        {"p2", THistoryButton::Up, nullptr, "*p2 *p1 a b c", "p2"},
        {"b", THistoryButton::Delete, nullptr, "*p1 *p2 a c", "b"},
        {"zz", THistoryButton::Delete, nullptr, "*p1 *p2 a b c", "zz"},  // not in the history
        {"b", THistoryButton::Pin, nullptr, "*p1 *p2 *b a c", "b"},
        {"p1", THistoryButton::Pin, nullptr, "*p2 p1 a b c", "p1"},
        {"b", THistoryButton::Edit, "b2", "*p1 *p2 a b2 c", "b2"},
        {"b", THistoryButton::Edit, "c", "*p1 *p2 a c", "c"},  // one copy of a text
        {"p1", THistoryButton::Edit, "q", "*q *p2 a b c", "q"},
        {"b", THistoryButton::Edit, nullptr, "*p1 *p2 a b c", "b"},
        {"b", THistoryButton::New, nullptr, "*p1 *p2 a b c", ""},
    };
    for (const auto& c : cases) {
        TQNHistoryComboBox box;
        Fill(box, c.Text);
        QString asked;
        box.OnEditItem = [&](const QString& text) -> std::optional<QString> {
            asked = text;
            return c.EditAnswer ? std::optional<QString>(c.EditAnswer) : std::nullopt;
        };
        int textSignals = 0;
        QObject::connect(box.ComboBox(), &QComboBox::currentTextChanged, [&] { ++textSignals; });
        box.Button(c.Button)->click();
        const std::string what = std::string(c.Text) + " " + box.Button(c.Button)->text().toStdString();
        EXPECT_EQ(Shown(box), c.Items) << what;
        EXPECT_EQ(box.Text().toStdString(), c.TextAfter) << what;
        EXPECT_EQ(textSignals > 0, box.Text() != c.Text) << what;  // a text kept does not flicker
        EXPECT_EQ(asked, c.Button == THistoryButton::Edit ? c.Text : "") << what;
        const int selected = box.SelectedIndex();
        EXPECT_EQ(box.Button(THistoryButton::Pin)->isChecked(), selected >= 0 && box.IsPinned(selected)) << what;
    }
}

TEST(HistoryComboBox, TheHistoryAndItsPinsComeBackFromTheStore) {
    qntest::TTempDir dir("history");
    {
        TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, "Software\\Quennick", dir.Path());
        TQNHistoryComboBox saved;
        saved.SetMaxHistory(3);
        RememberAll(saved, {"keep"});
        saved.TogglePin();
        RememberAll(saved, {"one", "two", "three", "four", "five"});
        saved.SaveHistory(reg, "FindFiles", "FileFilter");
        saved.SaveHistory(reg, "FindFiles", "FileFilter");  // a second save changes nothing

        TQNHistoryComboBox loaded;
        loaded.SetMaxHistory(3);
        loaded.SetText("typed");
        loaded.LoadHistory(reg, "FindFiles", "FileFilter");
        EXPECT_EQ(Shown(loaded), "*keep five four three");
        EXPECT_EQ(loaded.Text(), "typed");

        // A shorter history leaves nothing of the longer one behind, pins included. (An
        // unpinned item counts towards the limit again: the oldest goes.)
        Choose(loaded, "keep");
        loaded.TogglePin();
        EXPECT_EQ(Shown(loaded), "keep five four");
        loaded.DeleteSelected();
        loaded.SaveHistory(reg, "FindFiles", "FileFilter");
    }
    TRegistryIniFile reg(TRegistryRoot::rrCurrentUser, "Software\\Quennick", dir.Path());
    TQNHistoryComboBox again;
    again.LoadHistory(reg, "FindFiles", "FileFilter");
    EXPECT_EQ(Shown(again), "five four");
    TQNStringList values;
    reg.ReadSection("FindFiles", values);
    EXPECT_EQ(values.Text("|"), "FileFilterHistory0|FileFilterHistory1|");

    // What another hand wrote: pinned items come first, blanks and repeats go, the list
    // ends at the first gap, and another key's history is its own.
    TMemIniFile hand;
    const char* lines[][2] = {{"MaskHistory0", "x"},  {"MaskHistory1", "y"},  {"MaskPinned1", "1"},
                              {"MaskHistory2", ""},   {"MaskHistory3", "x"},  {"MaskHistory4", "z"},
                              {"MaskHistory6", "gap"}, {"OtherHistory0", "o"}};
    for (const auto& l : lines) hand.WriteString("S", l[0], l[1]);
    TQNHistoryComboBox read;
    read.LoadHistory(hand, "S", "Mask");
    EXPECT_EQ(Shown(read), "*y x z");
}

}  // namespace
