// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a Modbus master and into the simulator (LD_PRELOAD): notes
// the monotonic time of every read() and write() that moves bytes on one
// terminal device, so that two masters can be timed in the same way, where
// the bytes cross and not where a program gets to them. Each call costs an
// fstat and one write of a 16-byte record to the log, the same for every
// program.
//
// TQ_WIRE_DEVICE  the device whose traffic is noted (all pseudo-terminal
//                 masters share /dev/ptmx's device number)
// TQ_WIRE_LOG     the file the records are appended to
// TQ_WIRE_WHO     one letter that tells the programs apart in the log

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "tools/bench/wire_record.h"

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);

ReadFn realRead = nullptr;
ReadChkFn realReadChk = nullptr;
WriteFn realWrite = nullptr;
int logFd = -1;
dev_t device = 0;
char who = '?';

std::int64_t Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Resolve()
{
    if (realRead == nullptr) {
        realRead = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
        realReadChk = reinterpret_cast<ReadChkFn>(dlsym(RTLD_NEXT, "__read_chk"));
        realWrite = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    }
}

__attribute__((constructor)) void Init()
{
    Resolve();
    const char* path = std::getenv("TQ_WIRE_DEVICE");
    const char* log = std::getenv("TQ_WIRE_LOG");
    const char* name = std::getenv("TQ_WIRE_WHO");
    struct stat st
    {
    };
    if (path == nullptr || log == nullptr || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return;
    }
    device = st.st_rdev;
    who = name != nullptr && name[0] != '\0' ? name[0] : '?';
    logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void Note(char kind, int fd, ssize_t n, std::int64_t ns)
{
    if (logFd < 0 || n <= 0) {
        return;
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device) {
        return;
    }
    const WireRecord r{ns, who, kind, static_cast<std::int32_t>(n)};
    // Straight to the kernel: the log's own write must not be noted.
    syscall(SYS_write, logFd, &r, sizeof r);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count)
{
    Resolve();
    const ssize_t n = realRead(fd, buf, count);
    Note('R', fd, n, Now());
    return n;
}

extern "C" ssize_t __read_chk(int fd, void* buf, size_t count, size_t size)
{
    Resolve();
    const ssize_t n = realReadChk(fd, buf, count, size);
    Note('R', fd, n, Now());
    return n;
}

extern "C" ssize_t write(int fd, const void* buf, size_t count)
{
    Resolve();
    const std::int64_t before = Now();
    const ssize_t n = realWrite(fd, buf, count);
    Note('W', fd, n, before);
    return n;
}
