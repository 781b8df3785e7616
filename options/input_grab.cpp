/*
 * Locates, runs and reads the grabber program. find_grabber_program builds a list of directories
 * and returns the first one that holds an executable of that name. run_grabber clears any old
 * answer file, spawns the program with the answer path and polls it in short steps, calling idle
 * in between. It then reads the file under a size cap and passes it to parse_grabbed_answer, which
 * fills a grabbed_input from the XML root's children.
 */
#include "options/input_grab.h"

#include "storedfiles/qor_xml.h"
#include "storedfiles/user_report.h"
#include "support/numstr.h"
#include "support/qor_io.h"
#include "support/qor_process.h"

#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

const char* const GRABBER_PROGRAM = "input_grabber";
const char* const GRABBED_XML = "grabbed.xml";

namespace
{
// Each poll waits at most 125 ms, so idle runs about eight times a second while the grabber waits
// for a press.
const unsigned GRAB_WAIT_STEP_MS = 125;

// A real answer is a few hundred bytes; anything far larger is not one.
const uint64_t MAX_ANSWER_BYTES = 64 * 1024;

bool is_executable_file(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0 && qor_file_exists(path.c_str());
}

std::string directory_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    // A path without a slash, such as "loader", gives "."; "/usr/bin/loader" gives "/usr/bin".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
} // namespace

bool parse_grabbed_answer(const char* data, size_t length, grabbed_input& out)
{
    // out is reset first, so a false return, or a root without three children, leaves both codes 0
    // and name empty.
    out = grabbed_input();
    qor_xml xml;
    std::string err;
    if (!xml.parse(data, length, err))
        return false;
    const xml_element& root = xml.get_parsed_element();
    if (root.children.size() != 3)
        return true;
    for (const xml_element& child : root.children)
    {
        // Names match without regard to case, and a child name given twice keeps its last value.
        if (strcasecmp(child.name.c_str(), "keysym") == 0)
            out.keysym = numstr::ToUint32(child.text);
        else if (strcasecmp(child.name.c_str(), "button") == 0)
            out.button = numstr::ToUint32(child.text);
        else if (strcasecmp(child.name.c_str(), "name") == 0)
            out.name = child.text;
    }
    return true;
}

std::string find_grabber_program()
{
    std::vector<std::string> dirs;
    const char* path = getenv("PATH");
    std::string list = path ? path : "";
    // Using <= lets a trailing colon, or an unset PATH, still add one final "." entry.
    for (size_t start = 0; start <= list.size();)
    {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        // An empty entry means the working directory, as for the shell.
        dirs.push_back(end > start ? list.substr(start, end - start) : ".");
        start = end + 1;
    }
    char self[PATH_MAX];
    // One byte is kept back, and since readlink does not terminate its output, the string is built
    // from the length n.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        dirs.push_back(directory_of(std::string(self, static_cast<size_t>(n))));
    dirs.push_back(".");
    for (const std::string& dir : dirs)
    {
        std::string candidate = dir + "/" + GRABBER_PROGRAM;
        if (is_executable_file(candidate))
            return candidate;
    }
    return "";
}

bool run_grabber(const std::string& program, const std::string& answer_path, const std::function<void()>& idle,
                 user_report* report, grabbed_input& out)
{
    out = grabbed_input();
    // A leftover answer must never pass for this run's.
    std::remove(answer_path.c_str());
    pid_t pid = 0;
    if (program.empty() || !spawn_executable({program, answer_path}, pid))
    {
        if (report)
            report->do_error("Error starting input grab");
        return false;
    }
    int status = 0;
    int state = 2;
    // The GUI runs between steps; the wait ends the moment the grabber does.
    while ((state = wait_executable_for(pid, &status, GRAB_WAIT_STEP_MS)) == 2)
    {
        if (idle)
            idle();
    }
    if (state == 0 && report)
        report->do_error("Error finishing input grab");
    // A non-zero exit status ends the grab without reading the file.
    if (status != 0)
        return false;
    std::string data;
    // The answer file is removed whether or not it could be read, and the size cap makes an
    // oversized file fail the read.
    bool have = read_whole_file(answer_path, data, MAX_ANSWER_BYTES);
    std::remove(answer_path.c_str());
    return have && parse_grabbed_answer(data.data(), data.size(), out);
}
