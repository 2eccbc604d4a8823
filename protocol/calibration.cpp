// Checked reads, record fields, read-back comparison and the journal entry of a calibrated nozzle.
#include "protocol/calibration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/controller_state.h"
#include "protocol/exchange_loop.h"
#include "protocol/frames.h"
#include "protocol/little_endian.h"

namespace {

constexpr long double kUnity = 4294967296.0L;
constexpr int64_t kScale = 10000;

// Where a nozzle record's fields stand. Every kind starts with the coefficient's 32 fraction bits; its
// whole part and the change counter stand apart by kind, and kinds 0 and 1 keep pulses per litre at 14.
struct RecordFields {
    int whole;
    int counter;
};
RecordFields FieldsOf(int kind)
{
    return kind == 2 ? RecordFields{11, 12} : RecordFields{4, 17};
}
constexpr int kPulsesAt = 14;
// The common counter record: the counter at 1, the date (day, month, year) at 3.
constexpr int kCounterAt = 1;
constexpr int kDateAt = 3;

}  // namespace

ExchangeResult ReadBlockChecked(Trk& trk, uint32_t blockAddress, int channel, int length, uint8_t* out)
{
    ExchangeResult result = kExchangeInvalid;
    for (int attempt = 0; attempt <= kChecksumRetries; ++attempt) {
        int calls = 0;
        result = RunExchange(trk, [&] {
            ++calls;
            return trk.ReadBlock(blockAddress, channel, length, out);
        });
        // A read that ends on its first call sent nothing (a request refused, a step not its own): only a
        // reply that came and failed its checksum is worth asking for again.
        if (result != kExchangeInvalid || calls == 1)
            break;
    }
    return result;
}

int RecordLength(int kind)
{
    return kind == 2 ? kRecordBytesK2 : kRecordBytes;
}

uint64_t RecordCoefficient(int kind, const uint8_t* record)
{
    return static_cast<uint64_t>(record[FieldsOf(kind).whole]) << 32 | Le32(record);
}

unsigned RecordChangeCounter(int kind, const uint8_t* record)
{
    return Le16(record + FieldsOf(kind).counter);
}

bool RecordHasChangeCounter(int kind)
{
    return kind != 0;
}

bool RecordHasPulses(int kind)
{
    return kind != 2;
}

unsigned RecordPulses(int kind, const uint8_t* record)
{
    return RecordHasPulses(kind) ? Le16(record + kPulsesAt) : 0;
}

std::vector<uint8_t> RecordFieldMask(int kind)
{
    std::vector<uint8_t> mask(static_cast<size_t>(RecordLength(kind)), 0);
    auto cover = [&](int at, int bytes) { std::fill_n(mask.begin() + at, bytes, 0xFF); };
    cover(0, 4);
    cover(FieldsOf(kind).whole, 1);
    if (RecordHasPulses(kind))
        cover(kPulsesAt, 2);
    if (RecordHasChangeCounter(kind))
        cover(FieldsOf(kind).counter, 2);
    return mask;
}

unsigned CommonCounterOf(const uint8_t* record)
{
    return Le16(record + kCounterAt);
}

bool CommonCounterHasDate(int kind)
{
    return RecordHasChangeCounter(kind);
}

std::string CommonCounterDateText(const uint8_t* record)
{
    char text[16];
    const uint8_t* date = record + kDateAt;
    std::snprintf(text, sizeof text, "%02d.%02d.%02d", date[0], date[1], date[2]);
    return text;
}

std::vector<uint8_t> CommonCounterFieldMask(int kind)
{
    std::vector<uint8_t> mask(kCommonCounterRecordSize, 0);
    std::fill_n(mask.begin() + kCounterAt, 2, 0xFF);
    if (CommonCounterHasDate(kind))
        std::fill_n(mask.begin() + kDateAt, 3, 0xFF);
    return mask;
}

bool PasswordStateAsks(const uint8_t* block)
{
    return (block[0] & kPasswordNeededBit) != 0;
}

int MainSettingsNozzleCountOffset(int kind)
{
    return kind == 0 ? 5 : kind == 1 ? 4 : 10;
}

int MainSettingsSideCountOffset(int kind)
{
    return kind == 0 ? 6 : kind == 1 ? 5 : 9;
}

bool MainSettingsHasChecksum(int kind)
{
    return kind != 2;
}

bool MainSettingsChecksumHolds(const uint8_t* block, int length)
{
    return length > 0 && static_cast<uint8_t>(FrameChecksum(block, length - 1)) == block[length - 1];
}

std::string CoefficientText(uint64_t coefficient)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<long double>(coefficient) / kUnity));
    return text;
}

bool ScaledAsCommanded(uint64_t before, int32_t thousandths, uint64_t now)
{
    if (thousandths <= 0)
        return false;
    // 40 bits times at most 16 bits, and 40 bits times 10 000: both well inside 64 bits.
    const int64_t exact = static_cast<int64_t>(before) * thousandths;
    const int64_t got = static_cast<int64_t>(now) * kScale;
    const int64_t difference = got > exact ? got - exact : exact - got;
    return difference < kScale;
}

bool CounterAdvanced(unsigned before, unsigned steps, unsigned now)
{
    before &= 0xFFFF;
    now &= 0xFFFF;
    if (now == ((before + steps) & 0xFFFF))
        return true;
    return before + steps > 0xFFFF && now == 0xFFFF;
}

bool CommonCounterHolds(int kind, const uint8_t* written, const uint8_t* read)
{
    // Byte 0 is never written; kind 0 writes the counter (bytes 1 and 2), kind 1 also the date (3 to 5).
    const size_t bytes = kind == 1 ? 5 : 2;
    return std::memcmp(written + 1, read + 1, bytes) == 0;
}

bool RecordConfirmed(const NozzleCalibration& n)
{
    return n.known && std::memcmp(n.sent, n.after, kRecordBytes) == 0;
}

bool Kind2RecordConfirmed(const NozzleCalibration& n)
{
    return n.known && ScaledAsCommanded(RecordCoefficient(2, n.before), n.thousandths, RecordCoefficient(2, n.after)) &&
           CounterAdvanced(RecordChangeCounter(2, n.before), 1, RecordChangeCounter(2, n.after));
}

JournalEntry CalibrationEntry(const CalibrationSite& site, const NozzleCalibration& n)
{
    JournalEntry e;
    e.time = site.time;
    e.port = site.port;
    char address[16];
    std::snprintf(address, sizeof address, "%X", static_cast<unsigned>(site.address));
    e.address = address;
    e.kind = site.kind;
    e.ident = site.ident;
    e.nozzle = n.index + 1;
    e.oldCoefficient = CoefficientText(RecordCoefficient(site.kind, n.before));
    e.oldCounter = static_cast<long>(RecordChangeCounter(site.kind, n.before));
    // A failed line claims nothing of what the controller holds.
    if (n.known && n.result != JournalResult::Failed) {
        e.newCoefficient = CoefficientText(RecordCoefficient(site.kind, n.after));
        e.newCounter = static_cast<long>(RecordChangeCounter(site.kind, n.after));
    }
    if (n.measuredMl > 0) {
        // As the test filling's button showed it: litres with two decimals, cut off.
        char litres[32];
        std::snprintf(litres, sizeof litres, "%d.%02d", static_cast<int>(n.measuredMl / 1000),
                      static_cast<int>((n.measuredMl / 10) % 100));
        e.measuredLitres = litres;
    }
    e.result = n.result;
    return e;
}

std::string InSiteFolder(const CalibrationSite& site, const char* name)
{
    if (site.folder.empty())
        return name;
    const char last = site.folder.back();
    return site.folder + (last == '/' || last == '\\' ? "" : "/") + name;
}
