// Runs one command and reports its wall time, CPU time and peak memory.
//
//   measured_run REPORT_FD TIMEOUT_SECONDS COMMAND [ARG...]
//
// Writes "wall_seconds cpu_seconds max_rss_kib status" to REPORT_FD,
// where status is the exit code, 128 + the signal number, or "timeout".
//
// The benchmark measures through this small program rather than forking from
// its Python driver: Linux carries a process's peak memory across exec, so a
// child forked from the driver would report at least the driver's size.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t timed_out = 0;

void kill_child(int) {
  timed_out = 1;
  if (child_pid > 0) kill(child_pid, SIGKILL);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s REPORT_FD TIMEOUT_SECONDS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  int report_fd = std::atoi(argv[1]);
  unsigned timeout = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  FILE* report = fdopen(report_fd, "w");
  if (report == nullptr) {
    std::perror("measured_run: the report descriptor");
    return 2;
  }

  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("measured_run: fork");
    return 2;
  }
  if (pid == 0) {
    close(report_fd);
    execvp(argv[3], argv + 3);
    std::perror("measured_run: exec");
    _exit(127);
  }
  child_pid = pid;
  std::signal(SIGALRM, kill_child);
  if (timeout > 0) alarm(timeout);

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    // Interrupted by the alarm; the child is being killed, so wait again.
  }
  double wall = now() - start;
  double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::fprintf(report, "%.6f %.6f %ld ", wall, cpu, usage.ru_maxrss);
  if (timed_out) std::fprintf(report, "timeout\n");
  else if (WIFSIGNALED(status)) std::fprintf(report, "%d\n", 128 + WTERMSIG(status));
  else std::fprintf(report, "%d\n", WEXITSTATUS(status));
  return 0;
}
