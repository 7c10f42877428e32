/*
 * Turns a dialogue error code into its text by using the code's distance from ErrClient as an
 * index, so the table must keep the numeric order of the enum, without gaps.
 */
#include "net/errors.h"

#include <array>
#include <cstddef>

namespace isopow::net {

namespace {

// Texts from -1000 upwards.
constexpr std::array<const char*, 36> Texts = {
    "Client error",
    "Line too long",
    "Wrong ID 1",
    "Unmatching ID",
    "No ID",
    "Bad character in password",
    "Wrong password",
    "No password",
    "Unknown command 1",
    "No checksum",
    "Bad version",
    "Bad checksum",
    "Unknown work",
    "Bad result",
    "Timeout",
    "No more work",
    "Bad work",
    "Server has left",
    "Server error",
    "Unknown command 2",
    "Unknown command 3",
    "Unknown command 4",
    "Unknown command 5",
    "Unknown command 6",
    "Unknown command 7",
    "Unknown command 8",
    "Unknown command 10",
    "Unknown command 11",
    "Unknown command 12",
    "Proxy error",
    "Not connected",
    "Cannot open socket",
    "Wrong ID 2",
    "Wrong ID 3",
    "Already connected",
    "Unknown command 9",
};

}  // namespace

const char* ErrorText(int32_t code) {
    if (code < ErrClient || code > ErrUnknownCommand9) return "Unknown error";
    // -994 gives index 6, "Wrong password"; the last code, -965, gives 35. The range check above
    // keeps the subtraction from going below 0 or past the table.
    return Texts[static_cast<size_t>(code - ErrClient)];
}

}  // namespace isopow::net
