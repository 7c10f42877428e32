#include "resta/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/arith.h"
#include "core/compute.h"
#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/workqueue.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "resta/kernels.h"
#include "resta/known.h"
#include "resta/residues.h"
#include "resta/restatypes.h"
#include "resta/state.h"
#include "search/block.h"
#include "search/checkpoint.h"
#include "search/positionloop.h"
#include "search/powers.h"
#include "search/state.h"
#include "core/wideint.h"

namespace isopow {

namespace {

// From version 1 on a checkpoint ends in the solutions found in its
// position so far and a check word.
constexpr int32_t CheckpointVersion = 1;
constexpr size_t CheckpointHeaderBytes = 16;
// Room for the longest identity of any type, with margin for the kernels.
constexpr size_t TermListMinimum = 100;
// No base of 2^31 or more has a k-th power (k >= 6) that fits four words.
constexpr double MaximumTableEntries = 2147483647.0;

constexpr const char* CannotSave = "Cannot save data: write protected or disk full ?\n";

// Value words of type's powers for a table of `entries` bases.
int WordsFor(int32_t type, double entries) {
    switch (type) {
        case 0:
        case 2:
        case 3: return 4;
        case 6: return entries >= 65536.0 ? 4 : 3;
        default: return 3;
    }
}

// value = b^k in `words` (3 or 4) words, least significant first; false
// when a carry leaves the top word.
bool ComputePower(uint32_t* value, int words, uint32_t b, int k) {
    return words == 3 ? !WideInt<3>::Power(value, b, k) : !WideInt<4>::Power(value, b, k);
}

// One byte per small prime, 1 when b is not divisible by it. Each byte is
// b^k modulo 2, 9 (3^2), 5, 7 or 11, so flag words add up to counts.
uint32_t ResidueFlags(int k, uint32_t b) {
    auto primeTo = [b](uint32_t p) { return b % p != 0 ? 1u : 0u; };
    switch (k) {
        case 6: return primeTo(2) | (primeTo(3) << 8) | (primeTo(7) << 16);
        case 8: return primeTo(2) | (primeTo(5) << 8);
        case 10: return primeTo(11) | (primeTo(2) << 8);
        default: return 0;
    }
}

// The guide to the roots of the power table's `entries` powers: as many
// mantissa bits per octave (up to 12) as keep it within 16384 entries.
void BuildRootGuide(int words, uint32_t entries) {
    const size_t stride = static_cast<size_t>(words) + 1;
    auto power = [&](uint32_t b) {
        return RootGuide::AsDouble(Search.powers + static_cast<size_t>(b) * stride, words);
    };
    const double top = power(entries - 1);
    const int octaves = top >= 1 ? std::ilogb(top) + 1 : 1;
    int bits = 0;
    while (bits < 12 && (octaves << (bits + 1)) <= 16384) ++bits;
    RootGuide& guide = Resta.rootGuide;
    guide.shift = 52 - bits;
    guide.first = RootGuide::Bits(1.0) >> guide.shift;
    const uint64_t last = RootGuide::Bits(std::max(top, 1.0)) >> guide.shift;
    guide.below.assign(static_cast<size_t>(last - guide.first) + 2, 0);
    uint32_t y = 0;
    for (size_t i = 0; i < guide.below.size(); ++i) {
        double start;
        const uint64_t key = (guide.first + i) << guide.shift;
        std::memcpy(&start, &key, sizeof start);
        while (y + 1 < entries && power(y + 1) <= start) ++y;
        guide.below[i] = y;
    }
}

// value mod modulus for a value of `words` (3 or 4) words.
uint32_t Remainder(const uint32_t* value, int words, uint32_t modulus) {
    return words == 3 ? WideInt<3>::RemainderSmall(value, modulus) : WideInt<4>::RemainderSmall(value, modulus);
}

// The root tables of power k: the table, its modulus, its slots per
// bucket and the error of a full bucket.
struct RootTableLayout {
    RootTable* table;
    uint32_t modulus;
    int slots;
    int32_t fullError;
};

std::vector<RootTableLayout> RootTablesOf(int k) {
    switch (k) {
        case 6:
            return {{&Resta.rootTablePrime, 117649, 6, ErrorPrimeBucketFull},
                    {&Resta.rootTableThree, 729, 6, ErrorThreeBucketFull},
                    {&Resta.rootTableTwo, 64, 4, ErrorTwoBucketFull}};
        case 8:
            return {{&Resta.rootTablePrime, 390625, 4, ErrorPrimeBucketFull},
                    {&Resta.rootTableTwo, 256, 16, ErrorTwoBucketFull}};
        case 10:
            return {{&Resta.rootTablePrime, 161051, 10, ErrorPrimeBucketFull},
                    {&Resta.rootTableTwo, 1024, 4, ErrorTwoBucketFull}};
        default: return {};
    }
}

// Inserts the bases below the modulus (those in the table) into their
// buckets, in increasing order; a base whose power leaves residue 0 is left
// out. Returns 0, or the table's error when a bucket is full.
int32_t FillRootTable(const RootTableLayout& layout, int words, uint32_t entries) {
    RootTable& t = *layout.table;
    std::fill(t.slot.begin(), t.slot.end(), RootTable::EmptySlot);
    const uint32_t stride = static_cast<uint32_t>(words) + 1;
    const uint32_t last = std::min(entries, layout.modulus);
    for (uint32_t b = 0; b < last; ++b) {
        const uint32_t r = Remainder(Search.powers + static_cast<size_t>(b) * stride, words, layout.modulus);
        if (r == 0) continue;
        uint32_t* bucket = t.slot.data() + static_cast<size_t>(r) * static_cast<size_t>(t.slots);
        uint32_t* free = std::find(bucket, bucket + t.slots, RootTable::EmptySlot);
        if (free == bucket + t.slots) return layout.fullError;
        *free = b;
    }
    t.Index();
    return 0;
}

// --- checkpoint files ------------------------------------------------------

std::string CheckpointName() { return Format("R%d-%d", Resta.type, Search.position); }

// Field `field` of a checkpoint's little-endian 32-bit fields.
int32_t Get(std::string_view data, size_t field) { return platform::GetLittleEndian32(data.data() + 4 * field); }

// --- the loop over positions -------------------------------------------------

// Reports the block's positions up to `last`; false when the done line, a
// result, could not be recorded.
bool SendDoneLine(const FinishedBlock& block, int32_t last, int32_t depth) {
    std::string text = block.first == last ? Format("Resta%d %d", Resta.type, block.first)
                                           : Format("Resta%d %d-%d", Resta.type, block.first, last);
    text += Format(" done in %d seconds", block.seconds);
    if (block.results != 0) text += Format(" (%d solutions)", block.results);
    // A limited search is only a local trial: not a result.
    if (depth != 0) {
        PrintText(text + "\n");
        return true;
    }
    return ReportResult(text);
}

// Runs the kernel of the current type on Search.position, or prints the
// type's known identity (Worker().searchError 9999).
void SearchOnePosition(int32_t type) {
    if (RestaKnownIdentity(type)) {
        PrintText(RestaKnownLine(type));
        Worker().searchError = KnownIdentityPrinted;
        return;
    }
    const RestaKernel kernel =
        type == 6 && Resta.valueWords != 3 ? RestaKernel6Wide : RestaKernels[static_cast<size_t>(type)];
    if (!kernel) {
        const RestaShape shape = RestaShapeOf(type);
        Computation.searchPower = shape.k;
        Computation.searchLeftTerms = shape.m;
        UnimplementedKernel();
        return;
    }
    kernel();
}

// Ends RunResta after an error: the work line goes, unless a result of it
// was lost (then it stays, to be searched again).
}  // namespace

void InitResta(const WorkItem& item) {
    Resta.type = item.variant;
    if (item.variant < 0 || item.variant >= RestaTypeCount) {
        Worker().searchError = ErrorUnknownType;
        PrintAndLog("Unimplemented Resta routine\n");
        return;
    }
    const RestaShape shape = RestaTypeTable[static_cast<size_t>(item.variant)];
    const int k = shape.k;
    Computation.searchPower = k;
    Computation.searchLeftTerms = shape.m;
    PrepareSearchPath(shape.m, shape.n);
    if (Search.termList.size() < TermListMinimum) Search.termList.resize(TermListMinimum, 0);

    // No right-hand term exceeds x1 * m^(1/k) for x1 below End.
    const double entries = MaximumRightBase(item.end, shape.m, k);
    Resta.valueWords = WordsFor(item.variant, entries);
    const int words = Resta.valueWords;
    // The powers grow with the base: when the largest does not fit, the
    // filling below would stop at the first that does not. Found out here,
    // before the memory for a huge End is asked for.
    uint32_t probe[4];
    if (entries > MaximumTableEntries ||
        (entries >= 1.0 && !ComputePower(probe, words, static_cast<uint32_t>(entries) - 1, k))) {
        Worker().searchError = ErrorPowerOverflow;
        return;
    }
    Resta.powerCount = static_cast<int32_t>(entries);

    const size_t stride = static_cast<size_t>(words) + 1;
    if (!AllocPowers(static_cast<size_t>(Resta.powerCount) * stride * 4)) {
        Worker().searchError = ErrorNoMemory;
        return;
    }
    const std::vector<RootTableLayout> roots = RootTablesOf(k);
    try {
        for (const RootTableLayout& layout : roots) {
            layout.table->modulus = layout.modulus;
            layout.table->slots = layout.slots;
            layout.table->slot.assign(static_cast<size_t>(layout.modulus) * static_cast<size_t>(layout.slots),
                                      RootTable::EmptySlot);
        }
    } catch (const std::bad_alloc&) {
        Worker().searchError = ErrorNoMemory;
        return;
    }

    uint32_t* entry = Search.powers;
    int32_t written = 0;
    for (uint32_t b = 0; b < U(Resta.powerCount); ++b, entry += stride) {
        if (!ComputePower(entry, words, b, k)) {
            Worker().searchError = ErrorPowerOverflow;
            return;
        }
        entry[words] = ResidueFlags(k, b);
        ++written;
    }
    if (entry != Search.powersEnd) {
        Worker().searchError = ErrorTableEnd;
        return;
    }
    Resta.powerCount = written;

    // Each power's residues, and the guide to the roots.
    try {
        Resta.powerResidues.resize(U(Resta.powerCount));
        BuildRootGuide(words, U(Resta.powerCount));
    } catch (const std::bad_alloc&) {
        Worker().searchError = ErrorNoMemory;
        return;
    }
    for (uint32_t b = 0; b < U(Resta.powerCount); ++b) {
        const uint32_t* power = Search.powers + static_cast<size_t>(b) * stride;
        Resta.powerResidues[b] = {Remainder(power, words, CarriedModulus(k)),
                                  Remainder(power, words, LastTermSieveModulus(k))};
    }

    for (const RootTableLayout& layout : roots) {
        if (const int32_t error = FillRootTable(layout, words, U(Resta.powerCount)); error != 0) {
            Worker().searchError = error;
            return;
        }
    }
    // The kernels' residue tables of this power, built here the first time
    // so that their cost stays out of the first position.
    RestaResidueTables(k);
}

void FreeResta() {
    FreePowers();
    Resta.powerResidues = {};
    Resta.rootGuide = RootGuide{};
    Resta.rootTableTwo = RootTable{};
    Resta.rootTablePrime = RootTable{};
    Resta.rootTableThree = RootTable{};
    Resta.powerCount = 0;
}

namespace {

// One Resta position after the other: each resumes from its checkpoint,
// which goes once the position is searched whole.
class RestaPositions : public PositionSearch {
public:
    // `owns`: the search frees its thread's Resta state at its end.
    explicit RestaPositions(const WorkItem& item, bool owns = false) : item_(item), type_(Resta.type), owns_(owns) {}
    ~RestaPositions() override {
        if (owns_) FreeResta();
    }

    PositionOutcome SearchAt(int32_t p) override {
        Worker().elapsedSeconds = 0;
        SetStatusTitle(
            Format("Resta %d: power %d, from %d to %d", type_, Computation.searchPower.load(), p, item_.end));
        PrintText(Format("Searching Resta%d on %d\n", type_, p));
        OverwriteLastLine = 1;

        Worker().searchError = 0;
        Search.position = p;
        // The solutions of this position (those found before a stop come
        // back with its checkpoint).
        Worker().solutionCount = 0;
        if (fresh_) {
            Search.resumeFlag = 0;
            Resta.resumeCount = 0;
        } else {
            LoadRestaCheckpoint();
        }
        const bool resumed = Search.resumeFlag != 0;
        SearchOnePosition(type_);

        const int32_t error = Worker().searchError;
        if (error != 0 && error != KnownIdentityPrinted && resumed) {
            // The checkpoint does not fit the position: searched afresh.
            SetAsideCheckpoint(CheckpointName(), error);
            fresh_ = true;
            return PositionOutcome::Retry;
        }
        fresh_ = false;
        if (error == KnownIdentityPrinted) {
            PrintText("Search finished\n");
            return PositionOutcome::WholeRange;
        }
        if (error != 0) {
            PrintAndLog(Format("Internal error %d on %d,%d,%d,%d\n", error, type_, p, item_.end, item_.depth));
            return PositionOutcome::Failed;
        }
        // The position stays unfinished; its checkpoint is for the next run,
        // with the solutions found in it so far.
        if ((Worker().workSignals.load() & StopRequested) != 0 || ForceDisplay != 0)
            return PositionOutcome::Interrupted;
        return PositionOutcome::Finished;
    }
    bool SendDoneLine(const FinishedBlock& block, int32_t last) override {
        return isopow::SendDoneLine(block, last, item_.depth);
    }
    void PositionDone(int32_t) override { DeleteRestaCheckpoint(); }

private:
    const WorkItem& item_;
    const int32_t type_;
    const bool owns_;
    // Set when the checkpoint of the position made its search fail.
    bool fresh_ = false;
};

}  // namespace

int RunResta(WorkItem& item) {
    Worker().timeLimit = 0;
    Worker().searchError = 0;
    InitResta(item);
    if (Worker().searchError != 0) {
        PrintAndLog(Format("Error %d during Resta initialization\n", Worker().searchError.load()));
        if (!RecordFailureLatched()) DropWorkItem(0);
        FreeResta();
        return 1;
    }
    Search.depth = item.depth;
    PositionRules rules;
    rules.name = Format("Resta%d", Resta.type);
    // A full search keeps its finished positions on disk until their done
    // line: a run after a kill goes on after them. A limited search's line
    // follows its positions.
    if (item.depth == 0)
        rules.blockPrefix = Format("R%d", Resta.type);
    else
        rules.startFollowsPositions = true;
    rules.reportMark = RestaSaveMark;
    // A run that shows one position only takes one thread.
    const int threads = ForceDisplay != 0 ? 1 : Threads.load();
    PositionsEnd end;
    if (threads <= 1) {
        RestaPositions positions(item);
        end = SearchPositions(item, positions, rules);
    } else {
        end = SearchPositionsOnThreads(
            item, threads,
            [&item](int index) -> std::unique_ptr<PositionSearch> {
                // The calling thread's state is set up; each other thread
                // sets up its own, and frees it at its end.
                if (index != 0) {
                    InitResta(item);
                    if (Worker().searchError != 0) {
                        PrintAndLog(Format("Error %d during Resta initialization\n", Worker().searchError.load()));
                        FreeResta();
                        return nullptr;
                    }
                    Search.depth = item.depth;
                }
                return std::make_unique<RestaPositions>(item, index != 0);
            },
            rules);
    }
    FreeResta();
    return end == PositionsEnd::RangeDone || end == PositionsEnd::WholeRange ? 0 : 1;
}

uint32_t RestaProgress(int32_t c) {
    const uint32_t signals = Worker().workSignals.load();
    if ((signals & (StopRequested | TimeUp | SaveDue)) != 0) SaveRestaCheckpoint(c);
    if ((signals & DisplayDue) != 0) {
        const RestaShape shape = RestaShapeOf(Resta.type);
        const int32_t count = std::clamp<int32_t>(c, 0, static_cast<int32_t>(Search.termList.size()));
        std::string line = Format("<%d,%d,%d> ", shape.k, shape.m, shape.n);
        for (int32_t i = 1; i <= count; ++i) {
            line += Format("%d", Search.termList[static_cast<size_t>(i - 1)]);
            if (i < count) line += i < shape.m ? "+" : "-";
        }
        line += Format(" (%d seconds)\n", Worker().elapsedSeconds.load());
        PrintText(line);
        OverwriteLastLine = 1;
    }
    // TimeUp, DisplayDue and SaveDue are consumed; a save leaves the mark
    // that closes the done block at the end of the position.
    uint32_t now = Worker().workSignals.load();
    while (!Worker().workSignals.compare_exchange_weak(now, (now & SaveDue) != 0
                                                                ? (now & StopRequested) | RestaSaveMark
                                                                : now & (StopRequested | RestaSaveMark))) {}
    return signals;
}

void SaveRestaCheckpoint(int32_t c) {
    // A result found since the last save was lost: the saved prefix must
    // stay before it, so that it is found again.
    if (RecordFailureLatched()) return;
    const std::string name = CheckpointName();
    const std::string backup = name + ".BAK";
    const int32_t count = std::clamp<int32_t>(c, 0, static_cast<int32_t>(Search.termList.size()));

    std::string data;
    for (int32_t field : {CheckpointVersion, Resta.type, Worker().elapsedSeconds.load(), count})
        platform::PutLittleEndian32(&data, field);
    for (int32_t i = 0; i < count; ++i) platform::PutLittleEndian32(&data, Search.termList[static_cast<size_t>(i)]);
    platform::PutLittleEndian32(&data, Worker().solutionCount);
    AppendCheckWord(&data);

    if (!platform::ReplaceKeepingBackup(name, backup, data)) PrintAndLog(CannotSave);
}

void LoadRestaCheckpoint() {
    Search.resumeFlag = 0;
    Resta.resumeCount = 0;
    const std::string name = CheckpointName();
    const auto data = ReadCheckpointFile(name);
    if (!data) return;
    std::string_view bytes(*data);
    // A later version may lay out everything after its first field
    // differently.
    const int32_t version = bytes.size() >= 4 ? Get(bytes, 0) : 0;
    if (version > CheckpointVersion) {
        PrintAndLog("Bad file version in " + name + "\n");
        return;
    }
    if (version == CheckpointVersion && !TakeCheckWord(&bytes)) {
        SetAsideCheckpoint(name, std::string("fails its check"));
        return;
    }
    if (bytes.size() < CheckpointHeaderBytes) return;
    if (Get(bytes, 1) != Resta.type) return;
    const int32_t seconds = Get(bytes, 2);
    const int32_t count = Get(bytes, 3);
    const RestaShape shape = RestaShapeOf(Resta.type);
    // A count the type cannot have, or values missing: not a checkpoint
    // this search can use.
    if (count < 0 || count > shape.m + shape.n) return;
    const size_t solutionBytes = version >= 1 ? 4 : 0;
    if (bytes.size() < CheckpointHeaderBytes + 4 * static_cast<size_t>(count) + solutionBytes) return;
    if (Search.termList.size() < static_cast<size_t>(count)) Search.termList.resize(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i)
        Search.termList[static_cast<size_t>(i)] = Get(bytes, 4 + static_cast<size_t>(i));
    if (version >= 1) Worker().solutionCount = std::max<int32_t>(0, Get(bytes, 4 + static_cast<size_t>(count)));
    Worker().elapsedSeconds += seconds;
    Resta.resumeCount = count;
    Search.resumeFlag = 1;
}

void DeleteRestaCheckpoint() {
    const std::string name = CheckpointName();
    ::unlink(name.c_str());
    ::unlink((name + ".BAK").c_str());
    ::unlink((name + ".TMP").c_str());
}

}  // namespace isopow
