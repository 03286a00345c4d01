/* peak_memory OUT PROGRAM ARGS...: runs PROGRAM and writes its peak resident
   memory in KiB to the file OUT. The parent's own memory would count with
   any spawn from a large process (an exec keeps the old high-water mark),
   so the benchmark starts programs through this small one. Exits with the
   program's status, 127 when it cannot run. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 127;
    pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 127;
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
