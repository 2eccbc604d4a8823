// The record of a write in progress: its lines, written and put on the disk before the write, held while it
// runs, read back and cleared by whoever settles a write that was cut off.
#include "settings/write_intent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings/csv.h"
#include "settings/file_lock.h"
#include "settings/file_sync.h"
#include "settings/journal.h"

namespace {

constexpr size_t kIntentFields = 11;
// Eight nozzles' lines are far less; anything longer is no record of ours.
constexpr size_t kIntentLimit = 16384;
// A name let go of by another process between our open and our lock is opened again, this many times.
constexpr int kOpenTries = 3;

std::string Reason(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

std::string Number(long n)
{
    return n < 0 ? std::string() : std::to_string(n);
}

// A whole number of at most 9 digits, or empty for -1.
bool ParseNumber(const std::string& text, bool emptyAllowed, long* value)
{
    if (text.empty()) {
        *value = -1;
        return emptyAllowed;
    }
    if (text.size() > 9)
        return false;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

// Opens path (mode "a+b" makes it, "r+b" does not) and locks it, opening the name again if another process
// removed the file in between. 0, kFileLockHeld, or the system's error number.
int OpenLocked(const std::string& path, const char* mode, StdioFile* out)
{
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        errno = 0;
        StdioFile f(std::fopen(path.c_str(), mode));
        if (f == nullptr)
            return errno != 0 ? errno : EIO;
        const int locked = TryLockFile(f.get());
        if (locked != 0)
            return locked;
        if (!FileRemovedSinceOpened(f.get())) {
            *out = std::move(f);
            return 0;
        }
    }
    return EAGAIN;
}

}  // namespace

std::string WriteIntentText(const WriteIntent& intent)
{
    std::string text = std::string(kWriteIntentHeader) + '\n';
    const std::string count = std::to_string(intent.nozzles.size());
    for (const IntendedNozzle& n : intent.nozzles)
        text += CsvLine({IsoLocalTime(intent.time), intent.port, intent.address, std::to_string(intent.kind),
                         intent.ident, count, std::to_string(n.nozzle), n.oldCoefficient, Number(n.oldCounter),
                         n.newCoefficient, n.measuredLitres});
    return text;
}

bool ParseWriteIntent(const std::string& text, WriteIntent* intent)
{
    *intent = WriteIntent();
    // Every line ends: a last line without its end was cut off.
    if (text.empty() || text.back() != '\n')
        return false;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 2 || lines[0] != kWriteIntentHeader)
        return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        if (SplitCsvLine(lines[i], &f) != CsvSplit::Done || f.size() != kIntentFields)
            return false;
        long long seconds = 0;
        long kind = 0, count = 0, nozzle = 0;
        IntendedNozzle n;
        if (!ParseIsoLocalTime(f[0], &seconds) || !ParseNumber(f[3], false, &kind) || kind > 2 ||
            !ParseNumber(f[5], false, &count) || count != static_cast<long>(lines.size() - 1) ||
            !ParseNumber(f[6], false, &nozzle) || nozzle < 1 || nozzle > 8 || !ParseNumber(f[8], true, &n.oldCounter))
            return false;
        // Every line names the same write.
        if (i == 1) {
            intent->time = static_cast<std::time_t>(seconds);
            intent->port = f[1];
            intent->address = f[2];
            intent->kind = static_cast<int>(kind);
            intent->ident = f[4];
        } else if (f[1] != intent->port || f[2] != intent->address || kind != intent->kind || f[4] != intent->ident) {
            return false;
        }
        n.nozzle = static_cast<int>(nozzle);
        n.oldCoefficient = f[7];
        n.newCoefficient = f[9];
        n.measuredLitres = f[10];
        intent->nozzles.push_back(n);
    }
    return true;
}

bool WriteIntentPresent(const std::string& path)
{
    const StdioFile f(std::fopen(path.c_str(), "rb"));
    return f != nullptr;
}

bool WriteIntentFile::Begin(const std::string& path, const WriteIntent& intent, std::string* reason)
{
    file_.reset();
    path_ = path;
    StdioFile f;
    const int opened = OpenLocked(path, "a+b", &f);
    if (opened == kFileLockHeld) {
        *reason = path + ": another write in this folder is running";
        return false;
    }
    if (opened != 0) {
        *reason = Reason(path, opened);
        return false;
    }
    errno = 0;
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        *reason = Reason(path, errno != 0 ? errno : EIO);
        return false;
    }
    const long size = std::ftell(f.get());
    if (size != 0) {
        *reason = size < 0 ? Reason(path, errno != 0 ? errno : EIO)
                           : path + ": an earlier write that was cut off is not settled yet; the next start settles it";
        return false;
    }
    const std::string text = WriteIntentText(intent);
    errno = 0;
    int error = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0)
        error = SyncFile(f.get());
    if (error == 0)
        error = SyncFolderOf(path);
    if (error != 0) {
        *reason = Reason(path, error);
        // Whatever part of it reached the disk goes: no write follows it.
        EmptyFile(f.get());
        CloseAndRemove(f.release(), path);
        SyncFolderOf(path);
        return false;
    }
    file_ = std::move(f);
    return true;
}

IntentFound WriteIntentFile::Take(const std::string& path, WriteIntent* intent, std::string* reason)
{
    file_.reset();
    path_ = path;
    StdioFile f;
    const int opened = OpenLocked(path, "r+b", &f);
    if (opened == ENOENT)
        return IntentFound::None;
    if (opened == kFileLockHeld)
        return IntentFound::InProgress;
    if (opened != 0) {
        *reason = Reason(path, opened);
        return IntentFound::Error;
    }
    std::string text(kIntentLimit + 1, '\0');
    errno = 0;
    const size_t got = std::fread(&text[0], 1, text.size(), f.get());
    if (std::ferror(f.get())) {
        *reason = Reason(path, errno != 0 ? errno : EIO);
        return IntentFound::Error;
    }
    text.resize(got);
    file_ = std::move(f);
    if (got > kIntentLimit || !ParseWriteIntent(text, intent))
        return IntentFound::Torn;
    return IntentFound::Found;
}

bool WriteIntentFile::Clear(std::string* reason)
{
    if (file_ == nullptr)
        return true;
    // Empty is settled: should the removal not reach the disk, what is left asks nothing of the next start.
    const int error = EmptyFile(file_.get());
    if (error != 0) {
        *reason = Reason(path_, error);
        file_.reset();
        return false;
    }
    CloseAndRemove(file_.release(), path_);
    SyncFolderOf(path_);
    return true;
}
