// One subject lifting with the default segmenter, as the application makes it, in a process where any Internet
// socket ends the process: the kernel refuses socket(AF_INET or AF_INET6) and the handler exits with 5. After the
// lifting the process stays for the seconds given, so that anything started behind it has the time to call out.
// Exit codes: 0 the lifting ran on ONNX Runtime; 2 it ran on another engine; 3 it failed; 4 the filter could not
// be installed; 5 an Internet socket was asked for.
// Usage: lifting_probe <seconds to stay after the lifting>

#include "Platform/Vision/DnnSegmenter.h"
#include "Services/SubjectExtractionService.h"
#include "vision/SquareSubject.h"

#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void onForbiddenSocket(int, siginfo_t *info, void *)
{
    const char socket[] = "lifting_probe: an Internet socket was asked for\n",
               other[] = "lifting_probe: a system call of another architecture was made\n";
    const bool native = info->si_arch == AUDIT_ARCH_X86_64;
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, native ? socket : other, native ? sizeof socket - 1 : sizeof other - 1);
    _exit(5);
}

// socket(AF_INET or AF_INET6, ...) raises SIGSYS instead of running, in every thread of the process, also those
// made later.
bool forbidInternetSockets()
{
    struct sigaction action {};
    action.sa_sigaction = onForbiddenSocket;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0)
        return false;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP), // another architecture's calls: refused
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int stay = argc > 1 ? std::atoi(argv[1]) : 0;
    if (!forbidInternetSockets()) {
        std::perror("lifting_probe: seccomp");
        return 4;
    }
    const QImage still = squareSubjectStill();
    try {
        const auto segmenter = std::dynamic_pointer_cast<DnnSegmenter>(defaultSegmenter());
        if (!segmenter || segmenter->engine() != Engine::onnxRuntime) {
            std::fprintf(stderr, "lifting_probe: the lifting does not run on ONNX Runtime\n");
            return 2;
        }
        try {
            SubjectExtractionService(segmenter).extract(still, ExportMode::merged, false);
        } catch (const AppError &) {
            // No subject found: the network ran all the same.
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lifting_probe: %s\n", e.what());
        return 3;
    }
    std::this_thread::sleep_for(std::chrono::seconds(stay));
    return 0;
}
