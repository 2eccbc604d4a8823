// A file written beside its place and renamed over it once whole on the disk.
#include "settings/pending_file.h"

#include <cerrno>
#include <cstring>

#include "settings/file_replace.h"
#include "settings/file_sync.h"

PendingFile::PendingFile(const std::string& target) : target_(target), temporary_(target + ".tmp") {}

PendingFile::~PendingFile()
{
    file_.reset();
    if (created_ && !placed_) {
        std::remove(temporary_.c_str());
        ForgetRemovalOnInterrupt();
    }
}

bool PendingFile::Create(std::string* reason)
{
    errno = 0;
    file_.reset(std::fopen(temporary_.c_str(), "wb"));
    if (file_ == nullptr) {
        // Named as the user named it: the folder or the right to write there is what is missing.
        *reason = target_ + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    created_ = true;
    RemoveOnInterrupt(temporary_);
    return true;
}

bool PendingFile::Write(const std::string& text, std::string* reason)
{
    if (file_ == nullptr) {
        *reason = temporary_ + ": " + std::strerror(EBADF);
        return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
        *reason = temporary_ + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool PendingFile::Place(std::string* reason)
{
    if (file_ == nullptr) {
        *reason = temporary_ + ": " + std::strerror(EBADF);
        return false;
    }
    int error = SyncFile(file_.get());
    errno = 0;
    if (std::fclose(file_.release()) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        *reason = temporary_ + ": " + std::strerror(error);
        return false;
    }
    if (!ReplaceFileWith(temporary_, target_, reason))
        return false;
    placed_ = true;
    ForgetRemovalOnInterrupt();
    // The new entry itself on the disk, not only the file's data.
    error = SyncFolderOf(target_);
    if (error != 0) {
        *reason = target_ + ": " + std::strerror(error);
        return false;
    }
    return true;
}
