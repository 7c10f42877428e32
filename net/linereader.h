#pragma once
// Assembles the bytes received on a non-blocking socket into the lines of a
// dialogue, under fixed size and time limits. The client and the server each
// keep their own reader.
#include <chrono>
#include <cstdint>
#include <string>

namespace isopow::net {

enum class Side { Client, Server };

inline constexpr size_t ReceiveBufferSize = 4096;
inline constexpr size_t LineBufferSize = 4096;
// What DEBUG.TXT takes (Verbose): at most this much of one dialogue's lines,
// and no line once the file holds this much; one line says where it stops.
inline constexpr size_t DebugDialogueLimit = size_t{1} << 20;
inline constexpr uint64_t DebugFileLimit = uint64_t{64} << 20;

// The time limits of a dialogue: since the last data received, and since
// the dialogue began.
struct ReaderLimits {
    std::chrono::milliseconds delay{10000};
    std::chrono::milliseconds total{90000};
};
ReaderLimits CurrentReaderLimits();
// Tests shorten the limits; the default ones are restored with {}.
void SetReaderLimits(ReaderLimits limits);

struct LineReader {
    explicit LineReader(Side s) : side(s) {}
    Side side;
    char received[ReceiveBufferSize];
    size_t count = 0;
    size_t position = 0;
    std::string line;  // never longer than LineBufferSize characters
    std::chrono::steady_clock::time_point start{}, lastData{};
    // The peer has closed its side: nothing more will come.
    bool closed = false;
    // Bytes of this dialogue's lines in DEBUG.TXT, and whether the
    // dialogue's share is used up.
    size_t debugLogged = 0;
    bool debugCut = false;
    // Starts a dialogue: empty buffers, both clocks at now.
    void Begin();
};

struct ReadResult {
    enum Kind { Line, Stop, Error } kind = Stop;
    int32_t code = 0;  // the error code of an Error
    std::string text;  // the line of a Line
};

// The next complete line of the dialogue (a carriage return dropped, a line
// feed or a NUL ending it), a Stop when the program is shutting down, or an
// Error with ErrServer / ErrClient (receive failure), ErrTimeout or
// ErrLineTooLong, each said in the output window as its side says it.
ReadResult NextLine(LineReader& reader, int socket);

// Feeds bytes to the reader as if they had been received (no socket, no
// clock): the same line rules. `used` tells how many bytes were taken up to
// the line or error returned (all of them for a Stop: no line is complete
// yet); the caller feeds the rest again. The server's connections read this
// way, and the fuzz target.
ReadResult NextLineFromBytes(LineReader& reader, const char* data, size_t size, size_t* used);

// Appends a received line to DEBUG.TXT ("C:%s\n" or "S:%s\n") within the
// dialogue's share and the file's bound (DebugDialogueLimit,
// DebugFileLimit).
void LogReceivedLine(LineReader& reader, const std::string& line);

}  // namespace isopow::net
