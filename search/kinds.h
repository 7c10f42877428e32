#pragma once
// The kinds of work line of this folder: the sorted-table searches (SUM,
// FAST, MACLEAN, PRIME) and the AVL computation (ADD), with the checks and
// lines of their dialogs.
#include <string>

#include "core/workkind.h"
#include "search/state.h"

namespace isopow {

// Registers SUM, FAST, MACLEAN, PRIME and ADD, in the order that --add-work
// lists them (general, fast, maclean, prime, avl).
void RegisterSearchKinds();

// The four search dialogs with mode buttons.
enum class SearchDialog { General, Fast, MacLean, Prime };

struct SearchFields {
    std::string power, start, end, left, right;
    // Duration (General, MacLean) or Depth (Fast, Prime).
    std::string sixth;
    int mode = ModeBest;  // a SearchMode
};

// Checks the fields in their order and formats "SUM=", "FAST=", "MACLEAN="
// or "PRIME=" power,start,end,left,right,mode,start,sixth.
DialogResult CheckSearchDialog(SearchDialog which, const SearchFields& fields);

// The AVL dialog, which checks nothing: an "ADD=" line.
std::string AvlLine(const std::string& power, const std::string& start, const std::string& end,
                    const std::string& terms, const std::string& megabytes);

}  // namespace isopow
