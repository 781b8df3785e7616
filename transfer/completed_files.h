// The records of files that torrents completed, kept across runs so that a
// torrent opened again takes them as present instead of hashing them. A
// record of a managed torrent's file carries the control file's MD5 of it
// and counts again only while the file is still that version file, of that
// size and with the modification time it had when recorded; records of
// other torrents (no MD5) are never trusted.
#pragma once

#include "bt/metafile.h"
#include "options/the_vars.h"

#include <list>
#include <string>
#include <vector>

struct ctrl_main;
struct ctrl_file;

// The first version file, searched through the disc groups' discs' versions
// and then the game groups' versions in file order (the general versions are
// not searched), whose expected path is path and whose size text is length
// (and, when md5 is given, whose md5 is md5); null when none.
const ctrl_file* find_version_file(const ctrl_main& ctrl, const std::string& path, const std::string& length,
                                   const std::string* md5 = nullptr);

// Appends a record for each of a torrent's completed files that can be
// opened: for a managed torrent only files that are version files of the
// control file (with their MD5), for any other torrent every file (without).
void add_completed_records(const ctrl_main& ctrl, bool managed, const std::list<filelist>& files,
                           std::vector<bt_completed>& out);

// The files whose records still hold, for the engine to take as complete.
std::list<filelist> completed_list(const std::vector<bt_completed>& records, const ctrl_main& ctrl);
