// Preloaded into geodot-cli by the fault tests, for the calls of a save that the failure
// library does not cover: GEODOT_TEST_FAIL=NAME=ERRNO makes every call of NAME fail with ERRNO,
// GEODOT_TEST_FAIL=NAME=ERRNO@N only its Nth call.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>

namespace {

// The errno this call of the named function is to fail with; 0 when it is to go through.
int failureOf(const char* name) {
    const char* spec = std::getenv("GEODOT_TEST_FAIL");
    if (!spec)
        return 0;
    const std::string s = spec;
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos || s.compare(0, eq, name) != 0)
        return 0;
    static int calls = 0;
    ++calls;
    const std::size_t at = s.find('@');
    if (at != std::string::npos && std::atoi(s.c_str() + at + 1) != calls)
        return 0;
    return std::atoi(s.c_str() + eq + 1);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (const int err = failureOf("renameat2")) {
        errno = err;
        return -1;
    }
    using F = int (*)(int, const char*, int, const char*, unsigned);
    static const F call = real<F>("renameat2");
    return call(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (const int err = failureOf("linkat")) {
        errno = err;
        return -1;
    }
    using F = int (*)(int, const char*, int, const char*, int);
    static const F call = real<F>("linkat");
    return call(fromDir, from, toDir, to, flags);
}

int flock(int fd, int operation) {
    if (const int err = failureOf("flock")) {
        errno = err;
        return -1;
    }
    using F = int (*)(int, int);
    static const F call = real<F>("flock");
    return call(fd, operation);
}

int fsync(int fd) {
    if (const int err = failureOf("fsync")) {
        errno = err;
        return -1;
    }
    using F = int (*)(int);
    static const F call = real<F>("fsync");
    return call(fd);
}

} // extern "C"
