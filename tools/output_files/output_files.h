// The files a tool writes: each OUTPUT is followed through symbolic links to the file it names,
// written as a temporary file beside that file, and put in place only once every output is
// complete. Several outputs are put in place in order, the last one deciding: until its rename
// every output that was replaced can be put back, so a failure or a signal leaves all of them
// as they were, and after it all are new.
//
// One set of rules for every tool: OUTPUT must be a regular file or not exist; a symbolic link
// must name a file that exists; a new file gets 0666 less the umask, a replaced file keeps its
// permission bits, never the set-user-ID, set-group-ID or sticky bit.
//
// SIGINT, SIGTERM and SIGHUP end the program, with their status 128 + N, once they have ended
// the child process it waits for (if any) and put back every output as it was; a signal that comes once the last output is
// in place is ignored, the run being complete. SIGXFSZ is ignored, so that a file-size limit
// makes a write fail (EFBIG) instead of ending the program.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OutputFile {
  std::string name;    // OUTPUT as it was given
  std::string target;  // the file OUTPUT names, after its links
  std::string temp;    // the temporary file beside the target, once created
  int fd = -1;         // the temporary file, open for writing
  mode_t mode = 0;     // what the target will have
  int slot = -1;       // its entry in the table the signal handler reads
};

// The most outputs one run writes.
inline constexpr int kMaxOutputs = 4;

// Installs the signal handling above; a signal that ends the program is reported on stderr as
// "PROGRAM: ended by SIGTERM; every output is as it was". Call once before the first
// create_temporary.
void handle_output_signals(const char* program);

// The name path leads to through symbolic links, as far as they lead (the last may not exist).
std::string follow_links(const char* path);

// Checks OUTPUT (name) and fills out.target and out.mode. Returns null, or the reason it cannot
// be written (a message to follow "NAME: "), with nothing created.
const char* check_output(const char* name, OutputFile& out);

// The folder the target lies in ("." for a bare name).
std::string target_folder(const OutputFile& out);

// Creates the temporary file, named prefix and six random characters, beside the target and
// records it for the signal handler in the same step. Returns 0 or the errno of the failure.
int create_temporary(OutputFile& out, const char* prefix);

// Writes size bytes at data to the temporary file and closes it. Returns null or the reason.
const char* write_temporary(OutputFile& out, const uint8_t* data, size_t size);

// Copies the file from into the temporary file and closes it. Returns null or the reason.
const char* copy_to_temporary(OutputFile& out, const char* from);

// Closes the temporary file. Returns null or the reason.
const char* close_temporary(OutputFile& out);

// Puts every output in place, outs.back() last; a replaced file is kept meanwhile as a hard link
// named prefix and six random characters. Returns null; or the reason, with *failed the output
// it concerns and every output as it was before.
const char* replace_outputs(const std::vector<OutputFile*>& outs, const char* prefix, const OutputFile** failed);

// Removes the temporary files and puts back what was replaced: every output as it was.
void discard_outputs();

// The child process a signal must end first (0: none).
void set_output_child(pid_t pid);

// An async-signal-safe routine the signal handler runs once the child has ended (null: none).
void set_signal_cleanup(void (*fn)());

// For tests of the signal handling: with ORVEL_TEST_PAUSE_AT set to "temporary" (just after a
// temporary file is created, with the signals held) or to N (before the Nth step of
// replace_outputs, from 0: one step keeps a replaced output's previous file, one renames, for
// each output in turn; the last N is the moment after the last rename), the program creates
// the file ORVEL_TEST_PAUSE_FILE there and waits 5 seconds.
