// The number-field dialogs: their titles, texts and fields, what they show
// on opening and what their OK does. Every check and format is the core's.
#include <string>
#include <vector>

#include "check/sumcount.h"
#include "core/dialogs.h"
#include "core/settings.h"
#include "ui/desktop/dialogs/numberform.h"

namespace isopow::ui {

namespace {

using Texts = std::vector<std::string>;

// A work line is appended (which starts the computation); the queue reports
// a line it does not take.
std::string Append(const std::string& line) {
    AppendDialogLine(line);
    return {};
}

template <SearchDialog Which>
std::string Search(const Texts& t, int mode) {
    SearchFields f;
    f.power = t[0];
    f.start = t[1];
    f.end = t[2];
    f.left = t[3];
    f.right = t[4];
    f.sixth = t[5];
    f.mode = mode;
    const DialogResult result = CheckSearchDialog(Which, f);
    if (!result.Accepted()) return result.message;
    return Append(result.line);
}

std::string Avl(const Texts& t, int) { return Append(AvlLine(t[0], t[1], t[2], t[3], t[4])); }
std::string Scher(const Texts& t, int) { return Append(ScherLine(t[0], t[1], t[2], t[3])); }
std::string Resta(const Texts& t, int) { return Append(RestaLine(t[0], t[1], t[2], t[3])); }

std::string Sum(const Texts& t, int) {
    const SumFields f = ReadSumFields(t[0], t[1], t[2]);
    // Refused while a counting runs; the dialog closes either way.
    StartSumCount(f.power, f.terms, f.sum);
    return {};
}

Texts NetworkInitial() {
    const NetworkFields f = NetworkDialogValues();
    return {std::to_string(f.power), std::to_string(f.amount)};
}
std::string Network(const Texts& t, int) {
    ApplyNetworkDialog(t[0], t[1]);
    return {};
}

Texts PreferencesInitial() { return {std::to_string(SaveFrequency.load()), std::to_string(DisplayFrequency.load())}; }
std::string Preferences(const Texts& t, int) {
    ApplyPreferences(t[0], t[1]);
    return {};
}

Texts PriorityInitial() { return {std::to_string(Priority.load())}; }
std::string PriorityOk(const Texts& t, int) {
    ApplyPriority(t[0]);
    return {};
}

// The fields of the four search dialogs, with Duration or Depth last.
std::vector<FormField> SearchFieldsWith(const char* sixth) {
    return {{1000, "Power", ""},      {1001, "Start", ""},       {1002, "End", ""},
            {1003, "Left terms", ""}, {1004, "Right terms", ""}, {1005, sixth, ""}};
}

const std::vector<FormSpec>& Forms() {
    static const std::vector<FormSpec> forms = {
        {152,
         "Preferences",
         {},
         {{1000, "Save each", "minutes"}, {1001, "Display each", "seconds"}},
         false,
         PreferencesInitial,
         Preferences},
        {153,
         "Set Priority",
         {"Pick a priority between 1 and 10 where 1 is the lowest priority and 10 is the highest.  Screen savers run "
          "at priority 4.  Most applications run at priority 9.",
          "It is strongly recommended that you use the default priority of 1.  This program is unlikely to run any "
          "faster at a higher priority.",
          "The only time you should raise the priority is when another process, such as a screen saver, is stealing "
          "CPU cycles from this program."},
         {{1030, "Priority:", ""}},
         false,
         PriorityInitial,
         PriorityOk},
        {154, "General computation", {}, SearchFieldsWith("Duration"), true, nullptr, Search<SearchDialog::General>},
        {155,
         "Compute with AVL",
         {},
         {{1000, "Power", ""},
          {1001, "Start", ""},
          {1002, "End", ""},
          {1003, "Number of terms", ""},
          {1004, "Memory size", "megabytes"}},
         false,
         nullptr,
         Avl},
        {156,
         "Compute Sum",
         {},
         {{1000, "Power", ""}, {1001, "Terms", ""}, {1002, "Sum", "", true}},
         false,
         nullptr,
         Sum},
        {157,
         "Scher's algorithm",
         {},
         {{1000, "Power", ""}, {1001, "Start", ""}, {1002, "End", ""}, {1003, "Type", ""}},
         false,
         nullptr,
         Scher},
        {158,
         "Resta's algorithm",
         {},
         {{1000, "Type", ""}, {1001, "Start", ""}, {1002, "End", ""}, {1003, "Depth", ""}},
         false,
         nullptr,
         Resta},
        {159,
         "IsopowNet",
         {},
         {{1000, "Get work on power (0=any power)", ""}, {1001, "Amount of work to get", ""}},
         false,
         NetworkInitial,
         Network},
        {161, "FAST computation", {}, SearchFieldsWith("Depth"), true, nullptr, Search<SearchDialog::Fast>},
        {164, "MacLean's algorithm", {}, SearchFieldsWith("Duration"), true, nullptr, Search<SearchDialog::MacLean>},
        {165, "Prime search", {}, SearchFieldsWith("Depth"), true, nullptr, Search<SearchDialog::Prime>},
    };
    return forms;
}

}  // namespace

const FormSpec* FormOf(int resource) {
    for (const FormSpec& f : Forms())
        if (f.resource == resource) return &f;
    return nullptr;
}

}  // namespace isopow::ui
