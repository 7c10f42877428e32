#pragma once
// The dialogs made of a few number fields (and, for the searches, the mode
// buttons): one form, laid out from a table that gives each dialog its
// title, texts and fields, and what its OK does.
#include <QDialog>
#include <string>
#include <vector>

class QLineEdit;
class QRadioButton;

namespace isopow::ui {

struct FormField {
    int id;             // the control number; the field is named "field<id>"
    const char* label;  // the text before the field
    const char* unit;   // the text after it, or ""
    bool wide = false;
};

struct FormSpec {
    int resource;  // the dialog is named "dialog<resource>"
    const char* title;
    std::vector<const char*> notes;  // explanatory texts above the fields
    std::vector<FormField> fields;
    bool modes = false;  // the group "Search" with Best, Same, Exact (1020..1022)
    // The texts the fields show on opening; nullptr: every field "0".
    std::vector<std::string> (*initial)() = nullptr;
    // OK with the fields' texts (in the table's order) and the mode: the
    // message that refuses them (the dialog stays open), or empty.
    std::string (*accept)(const std::vector<std::string>& texts, int mode) = nullptr;
};

// The form of a dialog resource, or nullptr.
const FormSpec* FormOf(int resource);

class NumberForm : public QDialog {
    Q_OBJECT
public:
    // `main`: the window the form and its messages are centred over.
    NumberForm(const FormSpec& spec, QWidget* main);

    void accept() override;

private:
    const FormSpec& spec_;
    QWidget* main_;
    std::vector<QLineEdit*> fields_;
    std::vector<QRadioButton*> modes_;
};

}  // namespace isopow::ui
