// The pseudo-terminal line: a raw pty whose slave side is linked under the name the tool opens.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sim/line_posix.h"

namespace sim {

namespace {

void MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    // No byte may be translated or echoed: an echo would come back as if the master had sent it.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

int PtyLine::Open(const std::string& path)
{
    if (master >= 0)
        return EBUSY;
    struct stat st{};
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        return EEXIST;
    linkPath = path;
    int err = Create();
    if (err)
        linkPath.clear();
    return err;
}

int PtyLine::Create()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return errno;
    char name[PATH_MAX];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        int err = errno;
        close(m);
        return err;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        int err = errno;
        close(m);
        return err;
    }
    MakeRaw(s);
    int flags = fcntl(m, F_GETFL);
    if (flags < 0 || fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0) {
        int err = errno;
        close(s);
        close(m);
        return err;
    }
    if (!linkPath.empty()) {
        // Replace the link in one step, so that the tool never finds the name missing or half-made.
        const std::string temp = linkPath + ".new" + std::to_string(getpid());
        unlink(temp.c_str());
        if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), linkPath.c_str()) != 0) {
            int err = errno;
            unlink(temp.c_str());
            close(s);
            close(m);
            return err;
        }
    }
    master = m;
    slave = s;
    slavePath = name;
    return 0;
}

void PtyLine::Release()
{
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
    slave = master = -1;
}

ssize_t PtyLine::Read(uint8_t* buffer, size_t size)
{
    if (master < 0)
        return -1;
    ssize_t n = read(master, buffer, size);
    if (n > 0)
        return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // EIO: the slave side is gone altogether.
    return -1;
}

ssize_t PtyLine::Write(const uint8_t* data, size_t size)
{
    if (master < 0)
        return -1;
    ssize_t n = write(master, data, size);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    return -1;
}

void PtyLine::HangUp()
{
    // The fresh terminal is made first, so that the link never dangles and its number differs;
    // whoever still holds the old slave then reads end of line.
    const int oldMaster = master, oldSlave = slave;
    master = slave = -1;
    Create();
    if (oldSlave >= 0)
        close(oldSlave);
    if (oldMaster >= 0)
        close(oldMaster);
}

void PtyLine::Close()
{
    Release();
    if (!linkPath.empty()) {
        char target[PATH_MAX];
        ssize_t n = readlink(linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            // Someone may have linked the name elsewhere meanwhile; only our own link goes.
            if (slavePath == target)
                unlink(linkPath.c_str());
        }
    }
    linkPath.clear();
    slavePath.clear();
}

}  // namespace sim
