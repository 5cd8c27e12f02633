// What a forked child may call on its way to exec.
//
// After fork in a threaded program only async-signal-safe calls are allowed. On Linux these are
// raw system calls besides: the libc functions may be wrapped by a sanitizer, and in the child
// such a wrapper can wait forever for a lock that another thread of the parent held at the fork.
// Each returns 0 or the errno.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>

namespace kelvra::forked {

inline int result(long rc) {
    return rc < 0 ? errno : 0;
}

#ifdef __linux__
inline constexpr long kSigsetBytes = (NSIG - 1) / 8;  // the kernel's signal set, not glibc's

// Every handler back to its default and nothing blocked: ignored signals and the mask survive
// exec, and a parent's must not reach the program. Signals that cannot be caught just refuse.
inline void reset_signals() {
    const unsigned long zero[8] = {};  // SIG_DFL, no flags, empty mask in any layout
    for (int sig = 1; sig < NSIG; ++sig)
        ::syscall(SYS_rt_sigaction, sig, zero, nullptr, kSigsetBytes);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, zero, nullptr, kSigsetBytes);
}
inline int new_session() {
    return result(::syscall(SYS_setsid));
}
inline int make_controlling(int fd) {
    return result(::syscall(SYS_ioctl, fd, TIOCSCTTY, 0));
}
// The same descriptor only loses close-on-exec (dup3 refuses it).
inline int move_fd(int from, int to) {
    return from == to ? result(::syscall(SYS_fcntl, from, F_SETFD, 0))
                      : result(::syscall(SYS_dup3, from, to, 0));
}
inline void close_fd(int fd) {
    ::syscall(SYS_close, fd);
}
inline int open_fd(const char* path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}
// Every descriptor from 3 up closes at exec: nothing the parent opened leaks into the program.
// Kernels without close_range's flag get it one descriptor at a time.
inline void close_others_at_exec() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    for (int fd = 3; fd < 1024; ++fd)
        ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}
inline int change_dir(const char* dir) {
    return result(::syscall(SYS_chdir, dir));
}
inline int exec(const char* program, char* const* argv, char* const* envp) {
    return result(::syscall(SYS_execve, program, argv, envp));
}
inline void report(int fd, int err) {
    ::syscall(SYS_write, fd, &err, sizeof err);
}
[[noreturn]] inline void exit_now(int code) {
    ::syscall(SYS_exit_group, code);
    __builtin_unreachable();
}
inline int signal_at_parent_death(int sig) {
    return result(::syscall(SYS_prctl, PR_SET_PDEATHSIG, sig, 0, 0, 0));
}
#else
inline void reset_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}
inline int new_session() {
    return result(::setsid());
}
inline int make_controlling(int fd) {
#ifdef TIOCSCTTY
    return result(::ioctl(fd, TIOCSCTTY, 0));
#else
    (void)fd;
    return 0;
#endif
}
inline int move_fd(int from, int to) {
    return from == to ? result(::fcntl(from, F_SETFD, 0)) : result(::dup2(from, to));
}
inline void close_fd(int fd) {
    ::close(fd);
}
inline int open_fd(const char* path, int flags) {
    return ::open(path, flags);
}
inline int change_dir(const char* dir) {
    return result(::chdir(dir));
}
inline int exec(const char* program, char* const* argv, char* const* envp) {
    return result(::execve(program, argv, envp));
}
inline void report(int fd, int err) {
    ssize_t ignored = ::write(fd, &err, sizeof err);
    (void)ignored;
}
[[noreturn]] inline void exit_now(int code) {
    ::_exit(code);
}
#endif

}  // namespace kelvra::forked
