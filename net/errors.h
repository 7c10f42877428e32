#pragma once
// The error codes of the IsopowNet dialogue (client and server) and their
// texts. 0 is success; every failure is a code from -1000 to -965.
#include <cstdint>

namespace isopow::net {

enum NetError : int32_t {
    ErrClient = -1000,
    ErrLineTooLong = -999,
    ErrWrongId1 = -998,
    ErrUnmatchingId = -997,
    ErrNoId = -996,
    ErrBadPasswordCharacter = -995,
    ErrWrongPassword = -994,
    ErrNoPassword = -993,
    ErrUnknownCommand1 = -992,
    ErrNoChecksum = -991,
    ErrBadVersion = -990,
    ErrBadChecksum = -989,
    ErrUnknownWork = -988,
    ErrBadResult = -987,
    ErrTimeout = -986,
    ErrNoMoreWork = -985,
    ErrBadWork = -984,
    ErrServerHasLeft = -983,
    ErrServer = -982,
    ErrUnknownCommand2 = -981,
    ErrUnknownCommand3 = -980,
    ErrUnknownCommand4 = -979,
    ErrUnknownCommand5 = -978,
    ErrUnknownCommand6 = -977,
    ErrUnknownCommand7 = -976,
    ErrUnknownCommand8 = -975,
    ErrUnknownCommand10 = -974,
    ErrUnknownCommand11 = -973,
    ErrUnknownCommand12 = -972,
    ErrProxy = -971,
    ErrNotConnected = -970,
    ErrNoSocket = -969,
    ErrWrongId2 = -968,
    ErrWrongId3 = -967,
    ErrAlreadyConnected = -966,
    ErrUnknownCommand9 = -965,
};

// The text of a code; "Unknown error" outside -1000..-965.
const char* ErrorText(int32_t code);

}  // namespace isopow::net
