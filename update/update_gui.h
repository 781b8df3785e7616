// Keeping the loader and the emulator current, with the user's consent:
// check_update runs once at start-up after the update pointer file came in,
// check_ombrix_update before a game starts. Both ask before fetching and
// show their errors through the host they are handed (the main window).
#pragma once

#include "acquire/steering_fetch.h"

#include <string>

class user_report;
class wxWindow;
struct cptr_download;

// What the update's questions, dialogs and downloads go through: the window
// they sit over, the error boxes, and the single-file download with its
// progress dialog.
struct update_host
{
    wxWindow* parent;
    user_report& report;
    file_downloader download;
};

// 0 nothing newer; 1 declined; 2 accepted but failed (shown); 3 fetched and
// unpacked: the loader must end so that its updater can install it.
int check_update(const update_host& host);
// 0 nothing to do; 1 declined; 2 failed (shown); 3 installed.
int check_ombrix_update(const update_host& host);
// Fetches, checks and unpacks one update item into get_update_dir(prefix).
bool download_update(const update_host& host, const cptr_download& item, const std::string& prefix, std::string& err);
// The loader's cache directory + "/updates/update-" + prefix + "linux_x86".
std::string get_update_dir(const std::string& prefix);
