// Starting child programs (the emulator, the key grabber, the updater scripts,
// the desktop's viewer) and polling for their end without blocking the GUI.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// args[0] is the program, looked up in PATH when it holds no slash; the
// arguments go to it unchanged, without a shell. True when a child process
// exists; a program that cannot be executed makes the child end with status 1.
// The child keeps only standard input, output and error of our descriptors.
bool spawn_executable(const std::vector<std::string>& args, pid_t& out_pid);

// Never blocks: 2 while the child runs; 1 when it has ended, with its exit
// status 0-255 in out_exit_code (-1 when a signal ended it); 0 when the wait
// itself fails. The timeout is not used.
int wait_executable(pid_t pid, int* out_exit_code, unsigned timeout = 0);
// The same, but waits up to ms for the child to end, and answers as soon as
// it does: a caller that lets the GUI run between waits needs no sleep of
// its own and never spins.
int wait_executable_for(pid_t pid, int* out_exit_code, unsigned ms);

// Removes every '"' and quotes the rest when it holds a space: display only.
std::string escape_arg(const std::string& text);

// Raises this process's soft limit of open descriptors to its hard limit, so
// many peer connections and open files fit side by side. False when the limit
// could not be read or raised; the old limit then stays.
bool raise_descriptor_limit();
