// Where the loader keeps things. The working directory is the program
// directory (config.xml, ./ombrix, images/); everything the loader writes
// lives under the home directory, by default $HOME/.ombrix.
#pragma once

#include <string>

extern std::string g_strHomeDir;
// When not empty, the control file / update pointer file come from these URLs
// instead of the usual ones (testing a server).
extern std::string g_strTestCtrlFile;
extern std::string g_strTestCtrlPtrFile;

std::string get_homedir();
std::string prepend_homedir(const std::string& name);
// g_strHomeDir + "/cache", without a separator at the end.
std::string make_cachedir_path();
// The current working directory, which is the emulator's directory.
std::string get_ombrix_dir();

// $HOME + "/.ombrix"; without HOME, the account's home directory from the
// password database, and "." as the last resort.
std::string default_home_dir();
