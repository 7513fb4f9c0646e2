// Test program: "pass_tracer <program> [arguments ...]" runs the program
// under a tracer that is no debugger: like a system-call tracer it passes
// every signal on to the program. Its exit code is the program's (128 + the
// signal for a program killed by one).
#include <csignal>
#include <cstdio>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 99;
    const pid_t child = ::fork();
    if (child < 0) return 98;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(97);
        ::execv(argv[1], argv + 1);
        _exit(96);
    }
    bool execSeen = false;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) return 95;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        if (!WIFSTOPPED(status)) continue;
        int sig = WSTOPSIG(status);
        // The stop after the program image was loaded is the tracer's own.
        if (sig == SIGTRAP && !execSeen) {
            execSeen = true;
            ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL));
            sig = 0;
        }
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
}
