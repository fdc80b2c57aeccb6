// The system-call filter the confined PHP process runs under. It cannot create processes
// (threads stay possible), open sockets, or touch namespaces, mounts, tracing, keys, BPF or
// kernel modules: whatever a script tries, nothing can run beside it.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "analysis/sandbox/php_sandbox.h"

namespace sandbox {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture constant for this target"
#endif

// Calls answered with EPERM. fork and vfork do not exist on every architecture.
const long kDenied[] = {
#ifdef __NR_fork
    __NR_fork,
#endif
#ifdef __NR_vfork
    __NR_vfork,
#endif
    __NR_socket,        __NR_unshare,      __NR_setns,          __NR_mount,
    __NR_umount2,       __NR_pivot_root,   __NR_ptrace,         __NR_process_vm_readv,
    __NR_process_vm_writev, __NR_bpf,      __NR_perf_event_open, __NR_keyctl,
    __NR_add_key,       __NR_request_key,  __NR_userfaultfd,    __NR_kexec_load,
    __NR_init_module,   __NR_finit_module, __NR_delete_module,  __NR_reboot,
    __NR_swapon,        __NR_swapoff,      __NR_acct,           __NR_io_uring_setup,
    __NR_open_tree,     __NR_move_mount,   __NR_fsopen,         __NR_fsmount,
    __NR_mount_setattr, __NR_personality,
};

void Add(std::vector<sock_filter>& prog, sock_filter insn) { prog.push_back(insn); }

sock_filter Stmt(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter Jump(unsigned short code, unsigned k, unsigned char jt, unsigned char jf) {
    return BPF_JUMP(code, k, jt, jf);
}

// Kills a caller of a foreign architecture (its numbering would defeat every test after this)
// and loads the system-call number.
void LoadCallNumber(std::vector<sock_filter>& p) {
    Add(p, Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    Add(p, Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    Add(p, Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
}

std::vector<sock_filter> Program() {
    const unsigned kErrno = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const unsigned kNoSys = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    std::vector<sock_filter> p;
    LoadCallNumber(p);
#if defined(__x86_64__)
    Add(p, Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));  // the x32 numbering
    Add(p, Stmt(BPF_RET | BPF_K, kErrno));
#endif
    for (long nr : kDenied) {
        Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        Add(p, Stmt(BPF_RET | BPF_K, kErrno));
    }
    // clone3 passes its flags in memory the filter cannot read: callers fall back to clone.
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
    Add(p, Stmt(BPF_RET | BPF_K, kNoSys));
    // clone is allowed for threads only.
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3));
    Add(p, Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    Add(p, Jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0));
    Add(p, Stmt(BPF_RET | BPF_K, kErrno));
    Add(p, Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return p;
}

std::vector<sock_filter> ExecGuard(int execFd) {
    const unsigned kErrno = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> p;
    LoadCallNumber(p);
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 0, 1));
    Add(p, Stmt(BPF_RET | BPF_K, kErrno));
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0));
    Add(p, Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // The directory descriptor is an int: its low word decides.
    Add(p, Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    Add(p, Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(execFd), 1, 0));
    Add(p, Stmt(BPF_RET | BPF_K, kErrno));
    Add(p, Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return p;
}

std::vector<unsigned char> Bytes(const std::vector<sock_filter>& p) {
    std::vector<unsigned char> bytes(p.size() * sizeof(sock_filter));
    memcpy(bytes.data(), p.data(), bytes.size());
    return bytes;
}

bool Install(std::vector<sock_filter> p) {
    sock_fprog prog{static_cast<unsigned short>(p.size()), p.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

}  // namespace

std::vector<unsigned char> BuildSeccompProgram() { return Bytes(Program()); }
bool InstallSeccomp() { return Install(Program()); }

std::vector<unsigned char> BuildExecGuardProgram(int execFd) { return Bytes(ExecGuard(execFd)); }
bool InstallExecGuard(int execFd) { return Install(ExecGuard(execFd)); }

}  // namespace sandbox
