// "Regular Expression Tool": tries a pattern on a text as the search does. The modifiers
// as letters ("gsri-mx"), every match with its groups and byte positions, and the text
// with every match replaced by a template. A pattern that does not compile says why and
// where.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

class TFormRegExprTool : public QDialog {
    Q_OBJECT
public:
    explicit TFormRegExprTool(QWidget* parent = nullptr);

    // Runs the pattern on the text; the matches listed, the replacement shown. False (and
    // the reason in the status label) when the pattern does not compile.
    bool Run();

    QLineEdit *EditPattern = nullptr, *EditModifiers = nullptr, *EditTemplate = nullptr;
    QPlainTextEdit *EditText = nullptr, *EditReplaced = nullptr;
    QTreeWidget* Matches = nullptr;  // "Match", "Position", "Length"; groups below each
    QLabel* LabelStatus = nullptr;
};
