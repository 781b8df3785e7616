// The self-update's decisions and file work, without a window: which version
// is newer, whether a downloaded update archive is the announced one, how it
// is unpacked into its update directory, and how the updater scripts are
// started and waited for. The questions, the download dialog and the error
// boxes live in update_gui.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct cptr_channel;
struct cptr_download;
struct ctrlptr_main;

struct version_triple
{
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};

// The version an update pointer item announces (absent numbers are 0).
version_triple announced_version(const cptr_download& item);
// This loader's own version.
version_triple own_version();
// True when a is a newer version than b.
bool is_newer(const version_triple& a, const version_triple& b);

// The emulator's installed version from its "OmbrixManifest.xml": a root
// element of any name with version/major, minor and build. False when the
// file cannot be read or a number is missing.
bool read_installed_version(const std::string& manifest_path, version_triple& out);

// The channel this build reads: dev for development builds, else stable.
const cptr_channel& selected_channel(const ctrlptr_main& ctrlptr);

// cache_dir + "/updates/update-" + prefix + "linux_x86"; the downloaded
// archive lies beside it with ".zip" appended.
std::string update_dir_in(const std::string& cache_dir, const std::string& prefix);

// The mirror of an update item to fetch from, spread by the millisecond clock.
const std::string& pick_update_url(const cptr_download& item, uint32_t clock_ms);

// The archive's signed LENGTH: known before the download, it bounds what the
// server may send.
uint64_t announced_length(const cptr_download& item);
// Whether data is the announced archive: its LENGTH, then its SHA-512.
bool check_update_archive(const cptr_download& item, const std::string& data, std::string& err);

// Writes data to update_dir + ".zip" (creating cache_dir and its "updates"
// subdirectory), tests every member and extracts them all below update_dir.
// stage is told "Verifying file(s)..." and then "Extracting file(s)...".
// Members with absolute names or ".." elements fail the whole extraction
// before anything is written.
bool install_update_archive(const std::string& data, const std::string& cache_dir, const std::string& update_dir,
                            std::string& err, const std::function<void(const std::string&)>& stage = nullptr);

// /bin/bash <update_dir>/update_ombrix.sh -dl_dir <ombrix_dir>
std::vector<std::string> ombrix_updater_args(const std::string& update_dir, const std::string& ombrix_dir);
// /bin/bash <update_dir>/update.sh -dl_dir <working_dir> -dl_args <args...>:
// program_args are the loader's own arguments without the program name.
std::vector<std::string> loader_updater_args(const std::string& update_dir, const std::string& working_dir,
                                             const std::vector<std::string>& program_args);

// Polls a started updater until it ends: between polls calls between (which
// lets the GUI repaint) and sleeps poll_ms. True with the exit status when it
// ended (-1 for a signal), false when waiting for it failed.
bool wait_for_updater(pid_t pid, int& exit_code, const std::function<void()>& between, unsigned poll_ms = 1000);
