/*
 * A dialog that tries a pattern with its modifier letters on a pasted text. The constructor builds
 * the widgets and wires the default Run button, so Enter runs the pattern. Run compiles the
 * pattern, lists up to MatchLimit matches with their groups as child rows, and fills the replaced
 * text when a template is given. A compile error is caught and shown in the status label with its
 * 1-based position.
 */
#include "search/forms/RegExprTool.h"

#include "common/QNRegExpr.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// At most this many matches are listed: a pattern that matches every character of a long
// text stays quick to show.
const int MatchLimit = 10000;

}  // namespace

TFormRegExprTool::TFormRegExprTool(QWidget* parent) : QDialog(parent) {
    setObjectName("FormRegExprTool");
    setWindowTitle("Regular Expression Tool");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    EditPattern = new QLineEdit(this);
    // The modifiers field starts with the text "gsri-mx".
    EditModifiers = new QLineEdit("gsri-mx", this);
    EditTemplate = new QLineEdit(this);
    EditText = new QPlainTextEdit(this);
    EditText->setLineWrapMode(QPlainTextEdit::NoWrap);
    form->addRow("Regular Expression", EditPattern);
    form->addRow("Modifiers", EditModifiers);
    form->addRow("Text", EditText);
    form->addRow("Replace With", EditTemplate);
    layout->addLayout(form);
    Matches = new QTreeWidget(this);
    Matches->setHeaderLabels({"Match", "Position", "Length"});
    Matches->setColumnWidth(0, 360);
    layout->addWidget(Matches, 1);
    EditReplaced = new QPlainTextEdit(this);
    EditReplaced->setReadOnly(true);
    EditReplaced->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(new QLabel("Replaced", this));
    layout->addWidget(EditReplaced);
    LabelStatus = new QLabel(this);
    // Plain text, so an error message containing markup characters shows as typed.
    LabelStatus->setTextFormat(Qt::PlainText);
    LabelStatus->setWordWrap(true);
    layout->addWidget(LabelStatus);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* run = buttons->addButton("Run", QDialogButtonBox::ActionRole);
    run->setDefault(true);
    connect(run, &QPushButton::clicked, this, [this] { Run(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 560);
}

bool TFormRegExprTool::Run() {
    // Results from the previous run are cleared first, so a failed compile leaves them empty.
    Matches->clear();
    EditReplaced->clear();
    const std::string text = EditText->toPlainText().toStdString();
    try {
        TQNRegExpr re(EditPattern->text().toStdString(), EditModifiers->text().toStdString());
        int count = 0;
        // count goes up after each listed match. The loop stops once MatchLimit items are listed,
        // so count never exceeds it.
        for (bool found = re.Exec(text); found && count < MatchLimit; found = re.ExecNext(), ++count) {
            auto* item = new QTreeWidgetItem(Matches, {QString::fromStdString(re.Match(0)),
                                                       QString::number(re.MatchPos(0)),
                                                       QString::number(re.MatchLen(0))});
            // Groups 1 to SubExprCount become child rows labelled "$1 ", "$2 " and so on.
            for (int g = 1; g <= re.SubExprCount(); ++g)
                new QTreeWidgetItem(item, {"$" + QString::number(g) + " " + QString::fromStdString(re.Match(g)),
                                           QString::number(re.MatchPos(g)), QString::number(re.MatchLen(g))});
        }
        Matches->expandAll();
        // The replaced text is produced only when the template is not empty.
        if (!EditTemplate->text().isEmpty())
            EditReplaced->setPlainText(QString::fromStdString(re.Replace(text, EditTemplate->text().toStdString())));
        LabelStatus->setText(count >= MatchLimit ? QString("The first %1 matches.").arg(MatchLimit)
                                                 : QString("%1 matches.").arg(count));
        return true;
    } catch (const ERegExpr& e) {
        // A negative offset means the error has no position. A 0-based offset of 4 shows as "at
        // character 5".
        QString where = e.ErrorOffset() >= 0 ? QString(" (at character %1)").arg(e.ErrorOffset() + 1) : QString();
        LabelStatus->setText("The pattern cannot be used: " + QString::fromStdString(e.ErrorMessage()) + where);
        return false;
    }
}
