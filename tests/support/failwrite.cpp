// A library for LD_PRELOAD that makes one write of the program fail as on a
// full disk: the first write or writev whose data holds the text of
// ISOPOW_FAIL_WRITE_MARKER, to a file whose path ends in
// ISOPOW_FAIL_WRITE_FILE (SOLUTION.TXT when unset), fails with ENOSPC.
// Every other write goes through.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using WritevCall = ssize_t (*)(int, const struct iovec*, int);

const char* g_marker = nullptr;
const char* g_suffix = "SOLUTION.TXT";
int g_failed = 0;

__attribute__((constructor)) void ReadSettings() {
    const char* marker = getenv("ISOPOW_FAIL_WRITE_MARKER");
    if (marker && *marker) g_marker = marker;
    const char* suffix = getenv("ISOPOW_FAIL_WRITE_FILE");
    if (suffix && *suffix) g_suffix = suffix;
}

bool IsTarget(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const size_t length = strlen(g_suffix);
    return static_cast<size_t>(n) >= length && strcmp(path + n - length, g_suffix) == 0;
}

bool Holds(const void* data, size_t size) { return memmem(data, size, g_marker, strlen(g_marker)) != nullptr; }

// True for the one write that is to fail.
bool Claim(int fd) { return IsTarget(fd) && !__atomic_exchange_n(&g_failed, 1, __ATOMIC_SEQ_CST); }

bool Armed() { return g_marker && !__atomic_load_n(&g_failed, __ATOMIC_SEQ_CST); }

// The next library's function of that name, looked up at its first use.
template <typename Call>
Call Next(Call* slot, const char* name) {
    Call call = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!call) {
        call = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(slot, call, __ATOMIC_RELEASE);
    }
    return call;
}

WriteCall g_write = nullptr;
WritevCall g_writev = nullptr;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (Armed() && Holds(data, size) && Claim(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return Next(&g_write, "write")(fd, data, size);
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (Armed()) {
        bool holds = false;
        for (int i = 0; i < count && !holds; ++i) holds = Holds(parts[i].iov_base, parts[i].iov_len);
        if (holds && Claim(fd)) {
            errno = ENOSPC;
            return -1;
        }
    }
    return Next(&g_writev, "writev")(fd, parts, count);
}
