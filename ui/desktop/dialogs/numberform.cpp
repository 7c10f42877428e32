/*
 * Builds a dialog from a FormSpec and runs what its OK does. The constructor lays out the notes,
 * the fields and, where the spec asks for them, the mode buttons, and keeps the edits in table
 * order. accept() reads them back in that order and passes them with the mode to the spec's
 * function, whose message decides whether the dialog closes. The spec is held by reference, so it
 * must outlive the form.
 */
#include "ui/desktop/dialogs/numberform.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/desktop/centring.h"
#include "ui/desktop/dialogs/refusal.h"

namespace isopow::ui {

namespace {

constexpr int MaxText = 254;
const char* const ModeTexts[] = {"&Best", "&Same", "&Exact"};
constexpr int FirstModeId = 1020;

}  // namespace

// The parent is none while the main window is hidden, so main_ keeps the window itself for the
// refusal box.
NumberForm::NumberForm(const FormSpec& spec, QWidget* main) : QDialog(BoxOwner(main)), spec_(spec), main_(main) {
    setObjectName(QString("dialog%1").arg(spec.resource));
    setWindowTitle(spec.title);
    auto* layout = new QVBoxLayout(this);
    const int noteWidth = fontMetrics().averageCharWidth() * 60;
    for (const char* note : spec.notes) {
        auto* text = new QLabel(note);
        text->setWordWrap(true);
        text->setMinimumWidth(noteWidth);
        layout->addWidget(text);
    }

    auto* row = new QHBoxLayout;
    auto* grid = new QGridLayout;
    // A field past the end of these texts shows "0", as does every field when the spec has no
    // initial function.
    const std::vector<std::string> initial = spec.initial ? spec.initial() : std::vector<std::string>{};
    const int digits = fontMetrics().horizontalAdvance(QString(12, '0'));
    for (size_t i = 0; i < spec.fields.size(); ++i) {
        const FormField& f = spec.fields[i];
        auto* label = new QLabel(f.label);
        auto* edit = new QLineEdit(i < initial.size() ? QString::fromStdString(initial[i]) : QString("0"));
        edit->setObjectName(QString("field%1").arg(f.id));
        edit->setMaxLength(MaxText);
        // Numbers in short fields; the wide ones hold long texts.
        if (f.wide)
            edit->setMinimumWidth(digits * 4);
        else
            edit->setFixedWidth(digits);
        label->setBuddy(edit);
        const int r = static_cast<int>(i);
        grid->addWidget(label, r, 0);
        grid->addWidget(edit, r, 1, f.wide ? Qt::Alignment() : Qt::AlignLeft);
        if (*f.unit) grid->addWidget(new QLabel(f.unit), r, 2);
        // The position here is the index the spec's accept function uses: the third field arrives
        // as texts[2].
        fields_.push_back(edit);
    }
    row->addLayout(grid, 1);
    if (spec.modes) {
        auto* group = new QGroupBox("Search");
        auto* buttons = new QVBoxLayout(group);
        for (int m = 0; m < 3; ++m) {
            auto* radio = new QRadioButton(ModeTexts[m]);
            radio->setObjectName(QString("field%1").arg(FirstModeId + m));
            buttons->addWidget(radio);
            modes_.push_back(radio);
        }
        buttons->addStretch();
        // Buttons in one group box exclude each other, so from here on exactly one is checked.
        modes_[0]->setChecked(true);
        row->addWidget(group, 0, Qt::AlignTop);
    }
    layout->addLayout(row);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Ok)->setObjectName("button1");
    box->button(QDialogButtonBox::Cancel)->setObjectName("button2");
    // accept() is virtual, so OK reaches the override below.
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void NumberForm::accept() {
    std::vector<std::string> texts;
    for (const QLineEdit* edit : fields_) texts.push_back(edit->text().toStdString());
    // Stays 0 for a form without mode buttons; "Exact" gives 2.
    int mode = 0;
    for (size_t m = 0; m < modes_.size(); ++m)
        if (modes_[m]->isChecked()) mode = static_cast<int>(m);
    const std::string message = spec_.accept ? spec_.accept(texts, mode) : std::string();
    if (!message.empty()) {
        ShowRefusal(main_, message);
        // The dialog stays open with the typed texts.
        return;
    }
    QDialog::accept();
}

}  // namespace isopow::ui
