// The MD5 check of a game version's files as the loader runs it: 16 KiB
// blocks, both bars of the two-bar dialog updated (and the toolkit's events
// run) after every block. Prints the throughput of the full check, then what
// the next start's cheap check costs once the records exist: its time and
// the bytes it read. Processor time is printed beside each rate, since a
// busy machine skews wall-clock rates.
//   file_verify_bench DATA_FILE MD5_HEX   (on a display; the record is removed first)
#include "acquire/autodownload_rules.h"
#include "acquire/dialog_progress_sink.h"
#include "acquire/file_verify.h"
#include "acquire/md5_cache.h"
#include "storedfiles/control_file.h"
#include "storedfiles/user_report.h"
#include "support/qorm.h"
#include "tests/testutil/testutil.h"
#include "transfer/dual_progress.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <wx/app.h>
#include <wx/init.h>

namespace
{
struct null_sink : dual_progress_sink
{
    void set_max(unsigned, uint64_t) override {}
    bool update(unsigned, uint64_t) override { return true; }
    void set_text(const std::string&) override {}
};

struct print_report : user_report
{
    void do_error(const std::string& text) override { fprintf(stderr, "error: %s\n", text.c_str()); }
    void do_notify(const std::string& text) override { fprintf(stderr, "note: %s\n", text.c_str()); }
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: file_verify_bench DATA_FILE MD5_HEX\n");
        return 2;
    }
    const std::string path = argv[1];
    wxApp::SetInstance(new wxApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv) || !wxTheApp->CallOnInit())
        return 1;

    ctrl_version ver;
    const size_t slash = path.rfind('/');
    ver.rootdir = path.substr(0, slash);
    std::ifstream probe(path, std::ios::ate | std::ios::binary);
    ver.files.push_back({path.substr(slash + 1), argv[2], std::to_string(static_cast<uint64_t>(probe.tellg()))});
    std::remove(md5_record_path(path).c_str());

    print_report report;
    bool aborted = false;
    const double mb = static_cast<double>(std::stoull(ver.files[0].size)) / 1e6;

    // The same check without a window: what the dialog costs.
    null_sink quiet;
    double cpu = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    bool ok = verify_version_files(ver, quiet, report, aborted);
    printf("headless %.0f MB/s cpu %.3f s %s\n", mb / seconds_since(start), cpu_seconds() - cpu,
           ok ? "match" : "FAILED");
    std::remove(md5_record_path(path).c_str());

    cpu = cpu_seconds();
    start = std::chrono::steady_clock::now();
    {
        CDualProgress* dialog =
            new CDualProgress(nullptr, "Verifying one or more possibly large files ...", "Please Wait");
        dialog_sink sink(*dialog);
        ok = verify_version_files(ver, sink, report, aborted) && ok;
        dialog->Destroy();
    }
    printf("verify %.0f MB/s cpu %.3f s %s\n", mb / seconds_since(start), cpu_seconds() - cpu, ok ? "match" : "FAILED");

    const uint64_t before = testutil::bytes_read_by_this_thread();
    start = std::chrono::steady_clock::now();
    const unsigned status = version_files_status(ver, false);
    const double cheap = seconds_since(start);
    printf("restart %.6f s %llu bytes status %u\n", cheap,
           static_cast<unsigned long long>(testutil::bytes_read_by_this_thread() - before), status);

    wxTheApp->OnExit();
    wxEntryCleanup();
    return ok && status == STATUS_READY ? 0 : 1;
}
